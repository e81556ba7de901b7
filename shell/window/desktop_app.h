#pragma once
// The application handle of a real run: the per-user folders of the
// identifier, the store files of the data folder, the credential store the
// program supplies and the file service's scope.
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "shell/app_handle.h"

namespace shell {

class DesktopApp final : public AppHandle {
 public:
  DesktopApp(std::string identifier, std::shared_ptr<FileScope> scope, std::unique_ptr<CredentialStore> credentials);

  std::shared_ptr<KeyValueStore> open_store(const std::string& name) override;
  std::filesystem::path config_dir() override;
  std::filesystem::path data_dir() override;
  bool has_window(std::string_view label) override;
  FileScope& file_scope() override { return *scope_; }
  CredentialStore& credentials() override { return *credentials_; }

  void window_opened(const std::string& label);
  void window_closed(const std::string& label);

 private:
  const std::string identifier_;
  std::shared_ptr<FileScope> scope_;
  std::unique_ptr<CredentialStore> credentials_;
  std::mutex mu_;
  std::set<std::string, std::less<>> windows_;
};

}  // namespace shell
