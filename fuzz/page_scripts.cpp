// The fuzz builds build no page (no npm), so they have no page scripts. The application's
// event delivery comes with the framework they link; none of the targets has a page to
// deliver to, so its script is empty here.
#include "framework/embedded.h"

namespace vexaro::generated {

std::string_view event_delivery_script() { return {}; }

}  // namespace vexaro::generated
