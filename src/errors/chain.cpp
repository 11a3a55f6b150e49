#include "errors/chain.hpp"

namespace qv::errors {

namespace {

void expand(const Error& e, std::vector<ChainLink>& out);

void expand_app(ChainLink link, const AppError& app, std::vector<ChainLink>& out) {
  link.app = &app;
  out.push_back(link);
  if (auto* h = app.as<AppError::HookCommandFailed>()) expand(h->error, out);
}

void expand_config_parse(ChainLink link, const config::ConfigParseError& p, std::vector<ChainLink>& out) {
  link.config_parse = &p;
  out.push_back(link);
  ChainLink reader;
  reader.read_error = &p.error;
  out.push_back(reader);
}

void expand(const Error& e, std::vector<ChainLink>& out) {
  for (size_t i = 0; i < e.depth(); ++i) {
    ChainLink link{&e, i};
    if (auto* app = e.link_as<AppError>(i)) {
      expand_app(link, *app, out);
    } else if (auto* hook = e.link_as<HookErrorWithHint>(i)) {
      link.hook = hook;
      out.push_back(link);
      expand_app(ChainLink{}, hook->inner, out);
    } else if (auto* p = e.link_as<config::ConfigParseError>(i)) {
      expand_config_parse(link, *p, out);
    } else if (auto* c = e.link_as<ConfigError>(i)) {
      out.push_back(link);
      if (auto* cause = c->cause()) expand_config_parse(ChainLink{}, *cause, out);
    } else {
      out.push_back(link);
    }
  }
}

}  // namespace

std::string ChainLink::text() const {
  if (owner) return owner->link_text(index);
  if (app) return app->message();
  if (config_parse) return config_parse->message();
  if (read_error) return read_error->message();
  return {};
}

std::vector<ChainLink> chain_links(const Error& error) {
  std::vector<ChainLink> out;
  expand(error, out);
  return out;
}

}  // namespace qv::errors
