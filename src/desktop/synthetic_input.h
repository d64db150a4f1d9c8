// Input the agent injects on the user's behalf (the notice's Send anyway and Redact).
#pragma once

#include <cstddef>
#include <string>

namespace velmir::desktop {

void replay_enter();
// A held send let go: Enter (Ctrl+Enter when `ctrl` and Control is no longer held), or a
// left click where the pointer is.
void release_enter(bool ctrl);
void release_click();
void type_text(const std::string& text);
// Ctrl+A, then the text: replaces the composer's content where value access is refused.
void select_all_and_type(const std::string& text);
// Backspace `count` times, then the text: replaces a terminal's input line.
void erase_and_type(std::size_t count, const std::string& text);

}  // namespace velmir::desktop
