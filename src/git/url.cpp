/*
 * Takes git remote URLs apart into host, owner and repository, and derives from them the forge
 * kind, the Azure DevOps organization and project, and textual project identifiers. Text passes
 * through parse_git_url, which only splits it, then parse_remote_url, which applies the host,
 * scheme and path rules; the forge and Azure lookups work from that result. Hosts are compared in
 * the form normalize_host gives, while the parsed record keeps the host's own spelling. No state
 * is kept between calls.
 */
#include "git/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

#include "git/parse.hpp"
#include "git/repo_info.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

constexpr std::string_view kServiceHost = forge::kAzureServiceHost;
constexpr std::string_view kLegacyDomain = forge::kAzureLegacyDomain;
// Compared with `==` against normalize_host results, so both SSH names must stay lower case,
// without port or trailing dot.
constexpr std::string_view kServiceSshHost = "ssh.dev.azure.com";
constexpr std::string_view kLegacySshHost = "vs-ssh.visualstudio.com";

using utils::ascii_ieq;
using utils::ascii_lower;
using utils::split;

int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes in one pass, so "%2541" becomes "%41" and not "A". A "%" without two hex digits after it
// stays as written. The result may be invalid UTF-8; encode_azure_segment checks for that.
std::string url::percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_val(s[i + 1]) >= 0 && hex_val(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_val(s[i + 1]) * 16 + hex_val(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

namespace {

// The pieces of a git URL, before the forge rules apply.
struct RawUrl {
  std::string scheme;
  std::string user;
  // Keeps the brackets of a bracketed host, which parse_remote_url looks for.
  std::string host;
  // Absent also when the URL ends its authority with a bare ":".
  std::optional<uint32_t> port;
  // Starts with "/" in the "://" form but usually not in the scp form; split_owner_repo skips
  // empty pieces, so both read alike.
  std::string path;  // as written
  bool scp = false;
};

std::optional<RawUrl> parse_git_url(std::string_view text) {
  RawUrl u;
  size_t sep = text.find("://");
  std::string_view authority, path;
  if (sep != std::string_view::npos) {
    u.scheme = ascii_lower(text.substr(0, sep));
    std::string_view rest = text.substr(sep + 3);
    size_t slash = rest.find('/');
    authority = rest.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;  // a local path
    // A "/" before the first ":" means a path such as "./a:b", not a host.
    if (text.substr(0, colon).find('/') != std::string_view::npos) return std::nullopt;
    // A bracketed host may hold colons.
    if (!text.empty() && (text.front() == '[' || text.find("@[") != std::string_view::npos)) {
      size_t close = text.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      // The separator is the first ":" after the bracket: "git@[::1]:o/r" splits into "git@[::1]"
      // and "o/r".
      colon = text.find(':', close);
      if (colon == std::string_view::npos) return std::nullopt;
    }
    u.scheme = "ssh";
    u.scp = true;
    authority = text.substr(0, colon);
    path = text.substr(colon + 1);
  }
  // The last "@" ends the user part, so a password holding "@" does not spill into the host. The
  // password itself is then dropped.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    u.user = std::string(authority.substr(0, at));
    size_t pw = u.user.find(':');
    if (pw != std::string::npos) u.user.resize(pw);
    authority = authority.substr(at + 1);
  }
  std::string_view hostport = authority;
  std::string_view port_text;
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = hostport.substr(close + 1);
    u.host = std::string(hostport.substr(0, close + 1));
    if (!after.empty()) {
      // The scp form has no port: its ":" was already taken as the start of the path.
      if (after.front() != ':' || u.scp) return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (!u.scp) {
    size_t colon = hostport.rfind(':');
    u.host = std::string(hostport.substr(0, colon));
    if (colon != std::string_view::npos) port_text = hostport.substr(colon + 1);
  } else {
    u.host = std::string(hostport);
  }
  if (!port_text.empty()) {
    uint32_t v = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<uint32_t>(c - '0');
      // Checked after each digit, so `v` cannot overflow however long the text is, and the later
      // cast to 16 bits loses nothing.
      if (v > 65535) return std::nullopt;
    }
    u.port = v;
  }
  u.path = std::string(path);
  return u;
}

}  // namespace

std::optional<forge::Kind> forge_kind_from_host(std::string_view host) { return forge::from_host(url::normalize_host(host)); }

}  // namespace qv::git

namespace qv::git::url {

// Gives the form used for comparing hosts: " Example.COM.:443" becomes "example.com". The port
// goes before the dots, since the dots are only at the end once it is gone. A bracketed IPv6
// address without a port survives because "]" follows its last colon. The result can be empty,
// which callers test for.
std::string normalize_host(std::string_view host) {
  std::string_view h = utils::trim_unicode(host);
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && colon + 1 < h.size()) {
    bool digits = true;
    for (char c : h.substr(colon + 1)) digits = digits && c >= '0' && c <= '9';
    if (digits) h = h.substr(0, colon);
  }
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  return ascii_lower(h);
}

bool host_in_domain(std::string_view host, std::string_view domain) {
  return forge::host_in_domain(normalize_host(host), domain);
}

// The last non-empty piece is the repository and everything before it the owner, so
// "/group/sub/repo.git" gives "group/sub" and "repo". Fewer than two pieces, or a repository named
// just ".git", gives nullopt.
std::optional<std::pair<std::string, std::string>> split_owner_repo(std::string_view path) {
  std::vector<std::string_view> pieces;
  for (auto p : split(path, '/'))
    if (!p.empty()) pieces.push_back(p);
  if (pieces.size() < 2) return std::nullopt;
  std::string_view repo = pieces.back();
  if (repo.ends_with(".git")) repo.remove_suffix(4);
  if (repo.empty()) return std::nullopt;
  std::string owner;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (i) owner += '/';
    owner += pieces[i];
  }
  return std::make_pair(owner, std::string(repo));
}

std::optional<ParsedRemoteUrl> parse_remote_url(std::string_view text) {
  auto raw = parse_git_url(utils::trim_unicode(text));
  if (!raw) return std::nullopt;
  std::string host = raw->host;
  // A leading "-" would read as an option if the host reached a command line.
  if (host.empty() || host.front() == '-') return std::nullopt;
  bool bracketed = host.front() == '[';
  std::string inner = bracketed && host.size() >= 2 && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
  if (inner.find(':') != std::string::npos) {
    std::string addr = inner.substr(0, inner.find('%'));
    in6_addr a6{};
    if (inet_pton(AF_INET6, addr.c_str(), &a6) != 1) return std::nullopt;
    host = "[" + inner + "]";
  } else if (bracketed) {
    return std::nullopt;
  }
  // Refuses hosts that normalize to nothing, such as "..".
  if (normalize_host(host).empty()) return std::nullopt;
  ParsedRemoteUrl out;
  const std::string& s = raw->scheme;
  if (s == "git" || s == "http" || s == "https") {
    // For these schemes the port becomes part of the host, even a default one; for ssh it goes to
    // `ssh_port`, and 22 counts as no port.
    if (raw->port) host += ":" + std::to_string(*raw->port);
  } else if (s == "ssh" || s == "ssh+git" || s == "git+ssh") {
    // Without a user, "host:path" cannot be told from other text with a colon, such as
    // "C:dir/file".
    if (raw->scp && raw->user.empty()) return std::nullopt;
    if (raw->port && *raw->port != 22) out.ssh_port = static_cast<uint16_t>(*raw->port);
  } else {
    return std::nullopt;
  }
  if (!utils::is_valid_utf8(raw->path)) return std::nullopt;
  auto parts = split_owner_repo(raw->path);
  if (!parts) return std::nullopt;
  out.host = std::move(host);
  out.owner = std::move(parts->first);
  out.repo = std::move(parts->second);
  return out;
}

std::optional<forge::Kind> forge_kind_of_url(std::string_view text) {
  auto u = parse_remote_url(text);
  if (!u) return std::nullopt;
  return forge_kind_from_host(u->host);
}

// The limits are those of a DNS label, which matters where azure_remote_parts builds a host name
// from the organization.
bool is_valid_azure_org(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Maps the SSH and web layouts to one web host, organization and project, leaving the names
// percent-encoded as found. The repository is already in `u.repo`, so only the owner is examined.
std::optional<AzureRemoteParts> azure_remote_parts(const ParsedRemoteUrl& u) {
  if (forge_kind_from_host(u.host) != forge::Kind::AzureDevOps) return std::nullopt;
  auto pieces = split(u.owner, '/');
  std::string h = normalize_host(u.host);
  if (h == kServiceSshHost || h == kLegacySshHost) {
    // "v3/org/project/repo" arrives as owner "v3/org/project", hence exactly three pieces.
    if (pieces.size() != 3 || !ascii_ieq(pieces[0], "v3")) return std::nullopt;
    AzureRemoteParts p{std::string(), std::string(pieces[1]), std::string(pieces[2])};
    if (h == kServiceSshHost) {
      p.host = std::string(kServiceHost);
    } else {
      if (!is_valid_azure_org(p.organization)) return std::nullopt;
      p.host = ascii_lower(p.organization) + "." + std::string(kLegacyDomain);
    }
    return p;
  }
  // "org/project/_git/repo" arrives as owner "org/project/_git"; the marker is no part of the
  // names.
  if (!pieces.empty() && pieces.back() == "_git") pieces.pop_back();
  if (host_in_domain(u.host, kServiceHost)) {
    if (pieces.empty()) return std::nullopt;
    // The short form "org/_git/repo" names no project; the project then has the repository's name.
    return AzureRemoteParts{std::string(kServiceHost), std::string(pieces[0]),
                            pieces.size() > 1 ? std::string(pieces[1]) : u.repo};
  }
  // On the remaining hosts the organization is the first host label and the path holds only the
  // project, optionally after "DefaultCollection". `p.host` keeps the port and case of `u.host`.
  size_t dot = u.host.find('.');
  AzureRemoteParts p{u.host, u.host.substr(0, dot), u.repo};
  size_t i = 0;
  if (!pieces.empty() && ascii_ieq(pieces[0], "DefaultCollection")) i = 1;
  if (i < pieces.size()) p.project = std::string(pieces[i]);
  return p;
}

// Drops the user info but keeps the port; an authority such as "git@:443" has no host and gives
// nullopt.
std::optional<std::string> authority_host(std::string_view authority) {
  size_t at = authority.rfind('@');
  std::string_view h = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (h.empty() || normalize_host(h).empty()) return std::nullopt;
  return std::string(h);
}

std::string without_user_info(std::string_view url) {
  size_t sep = url.find("://");
  size_t start = 0, end = 0;
  if (sep != std::string_view::npos) {
    start = sep + 3;
    end = std::min(url.find('/', start), url.size());
  } else {
    // scp-like: user@host:path, a ":" before any "/".
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || url.substr(0, colon).find('/') != std::string_view::npos) return std::string(url);
    end = colon;
  }
  size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::string project_key_fallback(std::string_view url) {
  std::string text = without_user_info(url);
  if (text.ends_with(".git")) text.resize(text.size() - 4);
  return text;
}

std::optional<std::string> alternate_project_identifier(std::string_view untrimmed) {
  std::string_view text = utils::trim_unicode(untrimmed);
  auto fallback = [&]() -> std::optional<std::string> { return project_key_fallback(untrimmed); };
  std::optional<std::string> host;
  std::string_view path;
  auto authority_split = [&](std::string_view rest) -> bool {
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    host = authority_host(rest.substr(0, slash));
    if (!host) return false;
    path = rest.substr(slash + 1);
    return true;
  };
  if (text.starts_with("ssh://")) {
    auto parsed = parse_remote_url(text);
    if (!parsed || parsed->ssh_port) return std::nullopt;
    if (authority_split(text.substr(6))) {
      // Only port 22 can be left here, so it is cut. A bracketed address is cut to "[" and caught
      // below.
      host = host->substr(0, host->find(':'));
      if (host->empty()) host.reset();
      else if (host->front() == '[') return std::nullopt;
    }
  } else if (text.starts_with("https://") || text.starts_with("http://") || text.starts_with("git://")) {
    authority_split(text.substr(text.find("://") + 3));
  } else {
    size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.substr(0, colon).find('/') == std::string_view::npos) {
      std::string_view before = text.substr(0, colon);
      size_t at = before.rfind('@');
      // Needs both a user and a host around the "@". Schemes not matched above also land here and,
      // having no "@" before their colon, fall back.
      if (at != std::string_view::npos && at != 0 && at + 1 < before.size()) {
        host = std::string(before.substr(at + 1));
        path = text.substr(colon + 1);
      }
    }
  }
  if (host) {
    if (auto parts = split_owner_repo(path)) return *host + "/" + parts->first + "/" + parts->second;
  }
  return fallback();
}

std::optional<std::pair<std::string, std::string>> parse_owner_repo(std::string_view url) {
  auto parsed = parse_remote_url(url);
  if (!parsed) return std::nullopt;
  return std::pair{parsed->owner, parsed->repo};
}

// Decodes before encoding, so "My Proj" and "My%20Proj" both give "My%20Proj". If decoding yields
// invalid UTF-8 the name is encoded as written: "%FF" gives "%25FF".
std::string encode_azure_segment(std::string_view name) {
  std::string decoded = percent_decode(name);
  std::string src = utils::is_valid_utf8(decoded) ? decoded : std::string(name);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative `c` would index outside `hex`.
  for (unsigned char c : src) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace qv::git::url

namespace qv::git::url {
// Encoding first makes spellings comparable. Case is ignored for ASCII only: "É" and "é" encode to
// different bytes and stay distinct.
bool azure_segments_equal(std::string_view a, std::string_view b) {
  return utils::ascii_ieq(encode_azure_segment(a), encode_azure_segment(b));
}
}  // namespace qv::git::url

// The Azure DevOps host roles, for the repository records and the Azure lookups.
namespace qv::git::url {

std::string_view azure_service_host() { return kServiceHost; }
bool is_azure_legacy_host(std::string_view host) { return host_in_domain(host, kLegacyDomain); }
bool is_azure_service_host(std::string_view host) { return host_in_domain(host, kServiceHost); }
// An exact match after normalizing, so subdomains of the SSH host do not count.
bool is_azure_service_ssh_host(std::string_view host) { return normalize_host(host) == kServiceSshHost; }

}  // namespace qv::git::url
