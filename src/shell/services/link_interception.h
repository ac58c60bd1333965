#pragma once
// The document-start script that hands the page's outward links to the opener.

#include <string>

namespace ostrel::shell {

// A click with the primary button that no page code has handled, without Meta or Alt, on a link that
// targets "_blank" or is made with Ctrl or Shift, whose URL is http:, https:, mailto: or tel:, is
// cancelled in the page and its URL goes to "opener|open_url" (which admits only http: and https:).
std::string link_interception_script();

}  // namespace ostrel::shell
