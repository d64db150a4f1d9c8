// The process environment: variables and the well-known per-user folders.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmir::os {

// The variable's value as UTF-8 when it is set and valid Unicode; nothing otherwise.
// A variable set to an empty text yields an empty string. On Windows the value is read
// from the wide environment, so an unpaired surrogate counts as not set.
std::optional<std::string> get_env(std::string_view name);

// The system's folder for temporary files. It may end with a separator; join names to
// it with join_path.
std::string temp_dir();

// LOCALAPPDATA, the per-user folder for local application data, when it is set and valid
// Unicode (normally unset outside Windows).
std::optional<std::string> local_app_data();

// The same folder as the shell knows it (FOLDERID_LocalAppData), which does not depend on
// the variable; nothing outside Windows or when the shell cannot say.
std::optional<std::string> known_local_app_data();

// What portable code reads from the environment. Taking it as a parameter keeps tests
// away from the process environment.
class Env {
 public:
  virtual ~Env() = default;
  // Same contract as get_env.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
  virtual std::string temp_dir() const = 0;
  // Same contract as known_local_app_data.
  virtual std::optional<std::string> known_local_app_data() const { return std::nullopt; }
};

// The process's own environment.
const Env& process_env();

// A fixed environment. A value that is not valid UTF-8 reads as not set, which is how
// a variable that is not valid Unicode looks through get_env.
class MapEnv final : public Env {
 public:
  MapEnv() = default;
  MapEnv(std::map<std::string, std::string, std::less<>> vars, std::string temp = "tmp")
      : vars(std::move(vars)), temp(std::move(temp)) {}

  std::optional<std::string> get(std::string_view name) const override;
  std::string temp_dir() const override { return temp; }
  std::optional<std::string> known_local_app_data() const override { return known_local; }

  std::map<std::string, std::string, std::less<>> vars;
  std::string temp = "tmp";
  std::optional<std::string> known_local;
};

}  // namespace velmir::os
