#pragma once
#include <webkit2/webkit2.h>

#include "platform/context.hpp"

namespace platform::gtk {

// Serves the context's embedded pages under the page scheme of this web context. The context must
// outlive the web context.
void register_page_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace platform::gtk
