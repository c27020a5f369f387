// Decoding of the images pages give (plugin:image|from_bytes, from_path) on
// a thread of its own, so that a large or slow image does not stop the main
// thread. One image is decoded at a time; the result goes back to the main
// thread through App::post, where it becomes a resource of the calling
// document, or is dropped when that document went meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "orrery/command.hpp"
#include "orrery/config.hpp"
#include "orrery/error.hpp"

namespace orrery::detail {

class ImageDecoding {
  public:
    using Work = std::function<std::expected<Image, Error>()>;

    // Decodes of one web view waiting or running at a time, and the encoded
    // bytes they may hold: past either a call is refused before any work.
    static constexpr std::size_t max_in_flight = 16;
    static constexpr std::uint64_t max_in_flight_bytes = std::uint64_t{256} << 20;

    explicit ImageDecoding(App& app);
    // Waits for the image being decoded, if any; the calls that wait are
    // answered that the program is ending.
    ~ImageDecoding();
    ImageDecoding(const ImageDecoding&) = delete;
    ImageDecoding& operator=(const ImageDecoding&) = delete;

    // An error text when the calling web view may not start another decode
    // holding `bytes` encoded bytes.
    std::optional<std::string> room(const Call& call, std::uint64_t bytes) const;
    // Runs `work` on the decoding thread; the call is answered on the main
    // thread with the image's resource id, or the error. `bytes` is what the
    // work holds, as counted by room().
    void start(Call& call, std::uint64_t bytes, Work work);
    // The calls of these documents (all of the web view's when empty) are
    // answered that their document is gone; their images are never added.
    void documents_gone(std::string_view webview, std::span<const std::uint64_t> documents);

  private:
    struct Job {
        std::string webview;
        std::uint64_t document;
        std::uint64_t bytes;
        ResourceTable* resources;  // the web view's; valid until its documents are gone
        Responder responder;
    };
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::pair<std::uint64_t, Work>> waiting;
        bool stopping = false;
    };

    using Jobs = std::map<std::uint64_t, Job>;

    void run();
    // On the main thread: the decode `id` ended.
    static void finish(Jobs& jobs, std::uint64_t id, std::expected<Image, Error> image);

    App& app_;
    // Main thread only. Shared with the tasks that bring results back, which
    // may outlive this object in a loop that no longer runs.
    std::shared_ptr<Jobs> jobs_ = std::make_shared<Jobs>();
    std::uint64_t next_ = 1;
    Queue queue_;
    std::thread thread_;  // started with the first decode
};

}  // namespace orrery::detail
