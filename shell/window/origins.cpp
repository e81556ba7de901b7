#include "shell/window/origins.h"

#include <glib.h>

namespace shell {

std::string origin_of(std::string_view url) {
  const std::string text(url);
  g_autoptr(GUri) uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri || !g_uri_get_host(uri)) return "";
  const std::string_view host = g_uri_get_host(uri);
  const bool ipv6 = host.find(':') != std::string_view::npos;  // GUri drops the brackets
  std::string origin = g_uri_get_scheme(uri);
  origin.append("://").append(ipv6 ? "[" : "").append(host).append(ipv6 ? "]" : "");
  // A port of -1 means the address names no port, and then no ":port" is appended.
  if (g_uri_get_port(uri) != -1) origin.append(":").append(std::to_string(g_uri_get_port(uri)));
  return origin;
}

LocalOrigins::LocalOrigins(const std::string& scheme, const std::string& dev_url)
    : own_(scheme + "://localhost"), dev_(dev_url.empty() ? "" : origin_of(dev_url)) {}

bool LocalOrigins::is_local_origin(std::string_view origin) const {
  return origin == own_ || (!dev_.empty() && origin == dev_);
}

}  // namespace shell
