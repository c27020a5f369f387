/*
 * Backs three parts of a command call: its one-time answer, the check and reading of its
 * arguments, and the table of resources that pages hold by id. Arguments go through
 * check_arguments against the command's specs first; the Args readers then take values out by name
 * and rely on that check for types and ranges. Copies of a Responder share one State, so the first
 * answer through any of them wins. ResourceTable keeps a byte total for open resources and a list
 * of closed ones whose buffer is still in use; ask room before add, which checks no limit itself.
 */
#include "orrery/command.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace orrery {

// --- Responder ----------------------------------------------------------------

struct Responder::State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    // Nothing is left hanging: a call whose last Responder goes unanswered
    // is answered now.
    ~State() {
        // Runs when the last shared pointer to the State goes, so no other thread can be using it
        // and done is read without the mutex.
        if (!done) deliver(Answer::failure("the command ended without an answer"));
    }
    // Guards done only; deliver is called with the mutex released.
    std::mutex mutex;
    bool done = false;
    Deliver deliver;
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

// Delivers the first answer and drops later ones silently. The flag is set under the lock but
// deliver runs after its release, so a deliver that comes back to answer or answered on the same
// State does not deadlock. Of two threads answering at once, one sets done and the other returns.
void Responder::answer(Answer answer) const {
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->done) return;
        state_->done = true;
    }
    state_->deliver(std::move(answer));
}

// True from the moment an answer is claimed, which can be before deliver has returned.
bool Responder::answered() const {
    const std::lock_guard lock(state_->mutex);
    return state_->done;
}

// --- Arguments ----------------------------------------------------------------

namespace {

// Bounds the float values in fits; up to here a double holds each whole number exactly.
constexpr double max_safe_integer = 9007199254740992.0;  // 2^53

// Completes the "expected ..." message of check_arguments. The Integer and Id texts state the
// bounds that fits tests, so change the two together.
const char* describe(ArgType type) {
    switch (type) {
        case ArgType::String: return "a string";
        case ArgType::Boolean: return "true or false";
        case ArgType::Number: return "a finite number";
        case ArgType::Integer: return "a whole number from -2^53 to 2^53";
        case ArgType::Id: return "a whole number from 0 to 4294967295";
        case ArgType::Bytes: return "an ArrayBuffer or a typed array";
        case ArgType::Object: return "an object";
        case ArgType::Array: return "an array";
        case ArgType::Any: return "any value";
    }
    return "a value";
}

// The value as a double if it has no fraction: 3.0 counts as whole, while 3.5, an infinity or a
// text gives nothing. A JSON integer beyond 2^53 may be rounded here.
std::optional<double> whole_number(const nlohmann::json& value) {
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d) return d;
    }
    return std::nullopt;
}

bool fits(ArgType type, const nlohmann::json& value) {
    switch (type) {
        case ArgType::String: return value.is_string();
        case ArgType::Boolean: return value.is_boolean();
        case ArgType::Number:
            return value.is_number() &&
                   (!value.is_number_float() || std::isfinite(value.get<double>()));
        case ArgType::Integer: {
            // A JSON integer is compared as one: as a double, 2^53 + 1 would
            // round into the range and reach the handler as 2^53.
            constexpr std::uint64_t max = std::uint64_t{1} << 53;
            // is_number_integer also holds for unsigned values, so those are taken first: read as
            // int64, 2^64 - 1 would become -1 and pass.
            if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= max;
            if (value.is_number_integer()) {
                const std::int64_t n = value.get<std::int64_t>();
                return n >= -static_cast<std::int64_t>(max) && n <= static_cast<std::int64_t>(max);
            }
            // Of the values that get this far only a float can be a number, such as 5.0.
            const auto n = whole_number(value);
            return n && std::fabs(*n) <= max_safe_integer;
        }
        case ArgType::Id: {
            const auto n = whole_number(value);
            // The upper bound is 2^32 - 1, the largest value that the uint32_t of Args::id can
            // hold.
            return n && *n >= 0 && *n <= 4294967295.0;
        }
        case ArgType::Bytes: return value.is_binary();
        case ArgType::Object: return value.is_object();
        case ArgType::Array: return value.is_array();
        case ArgType::Any: return true;
    }
    return false;
}

}  // namespace

// Walks the specs rather than the arguments, so members that no spec names are ignored, and stops
// at the first fault. Arguments of null count as an empty object and pass if no spec is required.
std::expected<void, Error> check_arguments(std::string_view command, std::span<const ArgSpec> specs,
                                           const nlohmann::json& args) {
    const std::string of = " of command \"" + std::string(command) + "\"";
    if (!args.is_object() && !args.is_null()) {
        return std::unexpected(Error{"the arguments" + of + " must be an object"});
    }
    for (const ArgSpec& spec : specs) {
        const std::string name(spec.name);
        const nlohmann::json* value = nullptr;
        if (args.is_object()) {
            if (auto found = args.find(name); found != args.end()) value = &*found;
        }
        // A null stands for a missing argument, except for Any, where null is itself a value.
        const bool absent = value == nullptr || (value->is_null() && spec.type != ArgType::Any);
        if (absent) {
            if (spec.optional) continue;
            return std::unexpected(Error{"missing argument \"" + name + "\"" + of});
        }
        if (!fits(spec.type, *value)) {
            return std::unexpected(Error{"invalid argument \"" + name + "\"" + of + ": expected " +
                                         describe(spec.type)});
        }
        // Texts reach the toolkit and the system as C strings, where a NUL
        // would silently cut them short: refused whole.
        if (spec.type == ArgType::String &&
            value->get_ref<const std::string&>().find('\0') != std::string::npos) {
            return std::unexpected(Error{"invalid argument \"" + name + "\"" + of +
                                         ": the text contains a NUL character"});
        }
    }
    return {};
}

// A member that is null reads as not given, so the optional readers return nothing for it.
bool Args::has(std::string_view name) const {
    if (!object_->is_object()) return false;
    const auto found = object_->find(std::string(name));
    return found != object_->end() && !found->is_null();
}

const nlohmann::json& Args::get(std::string_view name) const {
    if (!has(name)) {
        // A logic_error marks a mistake in the handler, not in the page's call: an argument that
        // may be missing is to be read through has or an optional reader.
        throw std::logic_error("argument \"" + std::string(name) + "\" was not given");
    }
    return object_->at(std::string(name));
}

std::string Args::string(std::string_view name) const { return get(name).get<std::string>(); }
bool Args::boolean(std::string_view name) const { return get(name).get<bool>(); }
double Args::number(std::string_view name) const { return get(name).get<double>(); }
std::int64_t Args::integer(std::string_view name) const {
    // The step through double loses nothing from -2^53 to 2^53, the range fits accepts for
    // Integer.
    return static_cast<std::int64_t>(get(name).get<double>());
}
std::uint32_t Args::id(std::string_view name) const {
    // The cast needs a value from 0 to 4294967295, which fits establishes for an argument declared
    // as Id; converting a double outside that range is undefined.
    return static_cast<std::uint32_t>(get(name).get<double>());
}
// No copy is made: the reference is good only as long as the JSON value inside the arguments.
const Bytes& Args::bytes(std::string_view name) const {
    const nlohmann::json& value = get(name);
    if (!value.is_binary()) throw std::logic_error("argument is not bytes");
    return value.get_binary();
}
const nlohmann::json& Args::json(std::string_view name) const { return get(name); }

std::optional<std::string> Args::optional_string(std::string_view name) const {
    return has(name) ? std::optional(string(name)) : std::nullopt;
}
std::optional<bool> Args::optional_boolean(std::string_view name) const {
    return has(name) ? std::optional(boolean(name)) : std::nullopt;
}
std::optional<double> Args::optional_number(std::string_view name) const {
    return has(name) ? std::optional(number(name)) : std::nullopt;
}
std::optional<std::uint32_t> Args::optional_id(std::string_view name) const {
    return has(name) ? std::optional(id(name)) : std::nullopt;
}

// --- Resources ----------------------------------------------------------------

std::optional<std::string> ResourceTable::room(std::uint64_t bytes) const {
    // The count limit also covers resources that hold no bytes. A returned text is the reason for
    // refusal; nothing means there is room.
    if (resources_.size() >= max_count) {
        return "the pages of this web view already hold " + std::to_string(max_count) +
               " resources: close some first";
    }
    return bytes_room(held_bytes(), bytes);
}

// Sweeps out closed buffers whose last holder has gone, then adds the remaining ones to the total
// of open resources. Use this rather than held_bytes_, which leaves the lingering buffers out.
std::uint64_t ResourceTable::held_bytes() const {
    std::erase_if(lingering_, [](const Lingering& l) { return l.buffer.expired(); });
    std::uint64_t held = held_bytes_;
    for (const Lingering& lingering : lingering_) held += lingering.bytes;
    return held;
}

// Takes a resource's bytes out of the open total. Call it once per entry, while the resource still
// exists and reports the size it had in add; otherwise the unsigned total drifts or wraps.
void ResourceTable::forget(const Resource& resource) {
    const std::uint64_t bytes = resource.held_bytes();
    held_bytes_ -= bytes;
    if (bytes == 0) return;
    // Menu items may go on showing an image's pixels after the image has
    // been closed: they stay the web view's until the last holder lets go.
    if (auto buffer = resource.held_buffer()) lingering_.push_back({buffer, bytes});
}

// Compares by subtraction because held + bytes could wrap. With a limit of 100 and bytes of 30,
// held may be at most 70; bytes above 100 are refused first, so the subtraction cannot go below
// zero.
std::optional<std::string> ResourceTable::bytes_room(std::uint64_t held, std::uint64_t bytes) {
    if (bytes > max_held_bytes || held > max_held_bytes - bytes) {
        return "the images of this web view would hold more than " +
               std::to_string(max_held_bytes >> 20) + " MiB: close some first";
    }
    return std::nullopt;
}

ResourceTable::Id ResourceTable::add(std::shared_ptr<Resource> resource, std::uint64_t document) {
    // Ids are never reused within a table, so a page holding a closed id
    // cannot reach a newer resource by it.
    const Id id = next_++;
    // Read before the next line moves the pointer away.
    held_bytes_ += resource->held_bytes();
    resources_.emplace(id, Entry{std::move(resource), document});
    return id;
}

// False for an id that was never given out or is already closed, so closing twice does not
// subtract the bytes twice.
bool ResourceTable::close(Id id) {
    const auto found = resources_.find(id);
    if (found == resources_.end()) return false;
    forget(*found->second.resource);
    resources_.erase(found);
    return true;
}

// Releases the resources of the listed documents and returns how many there were. An empty list
// means all documents, not none.
std::size_t ResourceTable::release_documents(std::span<const std::uint64_t> documents) {
    // The released resources are destroyed after the table is consistent: a
    // resource's destructor may release others that it held.
    std::vector<std::shared_ptr<Resource>> released;
    for (auto it = resources_.begin(); it != resources_.end();) {
        if (documents.empty() ||
            std::ranges::find(documents, it->second.document) != documents.end()) {
            forget(*it->second.resource);
            released.push_back(std::move(it->second.resource));
            it = resources_.erase(it);
        } else {
            ++it;
        }
    }
    // The count is taken before the local vector is destroyed and lets go of its resources.
    return released.size();
}

}  // namespace orrery
