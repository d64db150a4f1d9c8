// The product's built-in endpoints. Every default the agent names lives here.
#pragma once

#include <string_view>

namespace velmir::storage {

// The hosted backend's API base (https, path "/api").
inline constexpr std::string_view DEFAULT_API_BASE = "https://api.velmir.app/api";
// The hosted auth service project (https, no path).
inline constexpr std::string_view DEFAULT_SUPABASE_URL = "https://vlmrauthprod.supabase.co";
// The auth service's publishable key. Not a secret: it only identifies the project, and
// VELMIR_SUPABASE_ANON_KEY or config.json replace it.
inline constexpr std::string_view DEFAULT_SUPABASE_ANON_KEY = "sb_publishable_Vq7mXc2RkLp9TzW4nHd8sJf3AeYb6Gu";
// The hosted web console's origin (https, no path).
inline constexpr std::string_view DEFAULT_CONSOLE_URL = "https://app.velmir.app";

// Host name of DEFAULT_API_BASE, as the usage text names it.
inline constexpr std::string_view DEFAULT_API_HOST = "api.velmir.app";

}  // namespace velmir::storage
