#pragma once
// Which pages and origins count as the shell's own.
#include <string>
#include <string_view>

namespace shell {

// Origin ("scheme://host[:port]") of an address; "" when it has none.
std::string origin_of(std::string_view url);

class LocalOrigins {
 public:
  // `scheme` serves the pages at "<scheme>://localhost"; `dev_url`, when not
  // empty, names a development server whose pages count as local too.
  LocalOrigins(const std::string& scheme, const std::string& dev_url);

  const std::string& own() const { return own_; }  // "<scheme>://localhost"
  const std::string& dev() const { return dev_; }  // "" without a development server
  bool is_local_origin(std::string_view origin) const;
  bool is_local_page(std::string_view url) const { return is_local_origin(origin_of(url)); }

 private:
  std::string own_;
  std::string dev_;
};

}  // namespace shell
