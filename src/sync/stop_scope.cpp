/*
 * Keeps one current token per thread; scopes must end in reverse order on the thread that opened
 * them.
 */
#include "sync/stop_scope.hpp"

namespace qv::sync {
namespace {
thread_local std::stop_token t_token;
}  // namespace

const std::stop_token& current_stop_token() { return t_token; }

StopScope::StopScope(std::stop_token token) : previous_(std::exchange(t_token, std::move(token))) {}
StopScope::~StopScope() { t_token = std::move(previous_); }

}  // namespace qv::sync
