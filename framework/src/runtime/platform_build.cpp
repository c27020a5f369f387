// Builder::build on the backend of the platform this program was built for.
// Kept apart so that programs that build on another backend (the runtime's
// tests) do not need the platform's.
#include "orrery/app.hpp"
#include "runtime/state.hpp"

namespace orrery {

std::expected<std::unique_ptr<App>, Error> Builder::build(Context context) && {
    return detail::BuilderAccess::build(std::move(*this), std::move(context),
                                        detail::create_platform_backend());
}

}  // namespace orrery
