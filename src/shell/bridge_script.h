#pragma once

#include <string>

namespace ostrel::shell {

// The page's bridge global `window.__zemlor`, installed at document start in the top frame. The nonce
// marks calls as coming from that frame; other frames never see it.
std::string bridge_script(const std::string& nonce, const std::string& ipc_base);

}  // namespace ostrel::shell
