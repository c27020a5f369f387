/*
 * Runs image decodes one after another on a worker thread and answers the calls on the main
 * thread. A caller asks room() first, then start() records a job and queues its work under the
 * same id; run() takes the work and posts the result back to finish(). The job map belongs to the
 * main thread and the queue is shared under its mutex. Whoever removes a job from the map answers
 * it, which keeps a call from being answered twice.
 */
#include "image_decoding.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "image_resource.hpp"
#include "orrery/app.hpp"

namespace orrery::detail {

ImageDecoding::ImageDecoding(App& app) : app_(app) {}

ImageDecoding::~ImageDecoding() {
    // Declared outside the locked block so that the unstarted work, with the bytes it holds, is
    // destroyed after the mutex is released.
    std::deque<std::pair<std::uint64_t, Work>> dropped;
    {
        const std::lock_guard lock(queue_.mutex);
        queue_.stopping = true;
        dropped.swap(queue_.waiting);
    }
    queue_.wake.notify_all();
    // The join comes before the jobs are answered: once the worker has ended, no further result
    // can be posted.
    if (thread_.joinable()) thread_.join();
    // On the main thread, while the bridge still takes answers.
    const Jobs jobs = std::move(*jobs_);
    jobs_->clear();
    for (const auto& [id, job] : jobs) job.responder.reject("the program is ending");
}

std::optional<std::string> ImageDecoding::room(const Call& call, std::uint64_t bytes) const {
    const std::string& webview = call.webview.label();
    std::size_t count = 0;
    std::uint64_t held = 0;
    for (const auto& [id, job] : *jobs_) {
        if (job.webview != webview) continue;
        ++count;
        held += job.bytes;
    }
    if (count >= max_in_flight) {
        return "the web view is decoding " + std::to_string(max_in_flight) +
               " images already: wait for one to finish";
    }
    // The limit is reduced by what is held, not compared with a sum, so a huge size cannot
    // overflow; min keeps the subtraction from going below zero. With 200 MiB held, 56 MiB more is
    // accepted and 57 MiB refused.
    if (bytes > max_in_flight_bytes - std::min(held, max_in_flight_bytes)) {
        return "the images the web view is decoding would hold more than " +
               std::to_string(max_in_flight_bytes >> 20) + " MiB: wait for one to finish";
    }
    return std::nullopt;
}

void ImageDecoding::start(Call& call, std::uint64_t bytes, Work work) {
    const std::uint64_t id = next_++;
    // The job is recorded before its work is queued, so a result finds its entry unless the
    // document has gone.
    jobs_->emplace(
        id, Job{call.webview.label(), call.document, bytes, &call.resources, call.responder});
    {
        const std::lock_guard lock(queue_.mutex);
        queue_.waiting.emplace_back(id, std::move(work));
    }
    queue_.wake.notify_one();
    // Starting the thread after the notification loses nothing: run() tests the queue before it
    // sleeps.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void ImageDecoding::documents_gone(std::string_view webview,
                                   std::span<const std::uint64_t> documents) {
    // Collected in map order, so the ids are ascending, as the binary search below requires.
    std::vector<std::uint64_t> gone;
    for (const auto& [id, job] : *jobs_) {
        if (job.webview == webview &&
            (documents.empty() || std::ranges::find(documents, job.document) != documents.end())) {
            gone.push_back(id);
        }
    }
    if (gone.empty()) return;
    {
        // What has not started is not decoded at all.
        const std::lock_guard lock(queue_.mutex);
        std::erase_if(queue_.waiting, [&](const auto& waiting) {
            return std::ranges::binary_search(gone, waiting.first);
        });
    }
    for (const std::uint64_t id : gone) {
        const auto found = jobs_->find(id);
        // Copied out first, since erasing the entry destroys the job's responder. A decode already
        // running is not stopped; finish() later finds no entry and drops its image.
        const Responder responder = found->second.responder;
        jobs_->erase(found);
        responder.reject("the document that asked for the image is gone");
    }
}

void ImageDecoding::run() {
    for (;;) {
        std::pair<std::uint64_t, Work> next;
        {
            std::unique_lock lock(queue_.mutex);
            queue_.wake.wait(lock, [this] { return queue_.stopping || !queue_.waiting.empty(); });
            if (queue_.stopping) return;
            next = std::move(queue_.waiting.front());
            queue_.waiting.pop_front();
        }
        // Starts as an error, so work that throws leaves this message as its result.
        std::expected<Image, Error> image =
            std::unexpected(Error{"the image could not be decoded"});
        try {
            image = next.second();
        } catch (...) {
            // As a handler that throws: answered with an error.
        }
        next.second = nullptr;  // the encoded bytes go now, not with the next job
        {
            // The main loop outlives this thread only while it is not
            // stopping: the destructor waits here.
            const std::lock_guard lock(queue_.mutex);
            if (queue_.stopping) return;
            // The task holds the map only weakly: if this object is destroyed before the task
            // runs, lock() fails and nothing is touched.
            app_.post([jobs = std::weak_ptr<Jobs>(jobs_), id = next.first,
                       image = std::move(image)]() mutable {
                if (const auto held = jobs.lock()) finish(*held, id, std::move(image));
            });
        }
    }
}

void ImageDecoding::finish(Jobs& jobs, std::uint64_t id, std::expected<Image, Error> image) {
    const auto found = jobs.find(id);
    if (found == jobs.end()) return;  // its document went first: answered then
    const Job job = std::move(found->second);
    jobs.erase(found);
    add_image(job.responder, *job.resources, job.document, std::move(image));
}

}  // namespace orrery::detail
