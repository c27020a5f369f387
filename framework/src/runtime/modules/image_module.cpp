// plugin:image: images pages make from RGBA bytes or encoded files, kept as
// resources of the calling document.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "builtin.hpp"
#include "image_decoding.hpp"
#include "image_header.hpp"
#include "image_resource.hpp"
#include "orrery/module_host.hpp"

namespace orrery::detail {

// The sizes come in as 64-bit numbers and are checked before they are narrowed: a width of
// 4294967297 would otherwise turn into 1 and pass. The byte count is not looked at here; it goes
// with the dimensions to Image::from_rgba.
std::expected<Image, Error> image_from_rgba(std::span<const std::uint8_t> rgba, std::uint64_t width,
                                            std::uint64_t height) {
    if (auto ok = check_image_dimensions(width, height); !ok) return std::unexpected(ok.error());
    return Image::from_rgba(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                            rgba);
}

// Goes from the cheapest refusal to the dearest step: header, room, then the decoder, which gets
// either the whole input or the part the header names. Each failure returns at once, so the
// decoder only runs for an image that passed both checks.
std::expected<Image, Error> image_from_bytes(ImageDecoder& decoder,
                                             std::span<const std::uint8_t> bytes,
                                             const RoomCheck& room) {
    auto header = read_image_header(bytes);
    if (!header) return std::unexpected(header.error());
    // An empty RoomCheck (the default argument) means no bound; calling an empty std::function
    // would throw.
    if (room) {
        // Four bytes for each RGBA pixel: a 1920×1080 picture asks for 8294400 bytes. The count is
        // decoded_pixels, all the decoder may allocate, not the size of the encoded input.
        if (auto full = room(header->decoded_pixels * 4)) return std::unexpected(Error{*full});
    }
    std::string_view format = header->format;
    std::span<const std::uint8_t> decoded = bytes;
    // Declared outside the block because `decoded` may point into it until decode_image has
    // returned.
    Bytes first_frame;
    // A part size of zero stands for the whole input, and `decoded` and `format` then stay as they
    // were set above.
    if (header->part_size > 0) {
        decoded = bytes.subspan(header->part_offset, header->part_size);
        // An icon that holds a PNG picture is handed on as "png", since the part cut out of it is
        // no longer an icon file.
        if (!header->part_format.empty()) format = header->part_format;
        if (format == "gif") {
            // The first frame alone: what comes before its end, then the trailer.
            first_frame.assign(decoded.begin(), decoded.end());
            first_frame.push_back(0x3B);
            // The span is taken only after the push_back, which may move the vector's storage and
            // would leave an earlier span dangling.
            decoded = first_frame;
        }
    }
    auto image = decoder.decode_image(decoded, format, header->decoded_pixels);
    if (!image) return image;
    // Whatever the decoder did, the result is held to the same rules.
    if (auto ok = check_image_dimensions(image->width(), image->height()); !ok) {
        return std::unexpected(ok.error());
    }
    // Acceptable dimensions do not prove that the buffer matches them. A 10×10 image must carry
    // exactly 400 bytes, or code that works out offsets from width and height would read past the
    // end.
    if (image->rgba().size() != std::uint64_t{image->width()} * image->height() * 4) {
        return std::unexpected(Error{"the image could not be decoded"});
    }
    return image;
}

// Opens, checks, reads and decodes on the calling thread. Once the file is open, each outcome is
// stored in `result` rather than returned, so that all paths reach the one close at the end.
std::expected<Image, Error> image_from_path(ImageDecoder& decoder, const std::string& path,
                                            const RoomCheck& room) {
    // Puts the path in front of each reason, so the caller sees which file was refused whether the
    // cause is the system, the size or the decoder.
    const auto fail = [&](std::string why) {
        return std::unexpected(Error{"cannot read an image from \"" + path + "\": " + why});
    };
    // A relative path would depend on the process's working directory. The empty test comes first
    // because front() needs at least one character.
    if (path.empty() || path.front() != '/') return fail("the path is not absolute");
    // Non-blocking, so that opening a FIFO does not wait for a writer; the
    // file's type is checked on the open descriptor, so it cannot change
    // between the check and the read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat info {};
    // The answer for a descriptor that fstat accepts but that is no regular file, such as a
    // directory; the branches below replace it in the other cases.
    std::expected<Image, Error> result = fail("not a regular file");
    if (::fstat(fd, &info) != 0) {
        result = fail(std::strerror(errno));
    } else if (S_ISREG(info.st_mode)) {
        // Checked before the buffer is allocated. A file of exactly 268435456 bytes is still read;
        // one byte more is refused.
        if (static_cast<std::uint64_t>(info.st_size) > max_encoded_image_bytes) {
            result = fail("the file is larger than " + std::to_string(max_encoded_image_bytes) +
                          " bytes");
        } else {
            // The size is the one fstat gave, so a file that grows meanwhile is read only up to
            // this length. An empty file gives an empty buffer, skips the loop and is refused by
            // the header check.
            Bytes bytes(static_cast<std::size_t>(info.st_size));
            std::size_t done = 0;
            bool failed = false;
            // A read may return fewer bytes than asked, so each round goes on from `done` until
            // the buffer is full.
            while (done < bytes.size()) {
                const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
                // A signal interrupted the call before it read anything; the same range is asked
                // for again.
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    // Zero is the end of the file, reached early when the file shrank after fstat.
                    // That is not a read error: the bytes so far go on to be checked as an image.
                    // Only a negative result counts as failed.
                    failed = got < 0;
                    break;
                }
                done += static_cast<std::size_t>(got);
            }
            // Cuts off the tail that was never filled, so the decoder does not take its zeros for
            // file content.
            bytes.resize(done);
            if (failed) {
                result = fail(std::strerror(errno));
            } else if (auto image = image_from_bytes(decoder, bytes, room); image) {
                result = std::move(image);
            } else {
                // Errors from the header, the room check and the decoder all pass through here and
                // gain the path.
                result = fail(image.error().message);
            }
        }
    }
    ::close(fd);
    return result;
}

// Answers the responder exactly once, on whichever of the three paths is taken. The room is asked
// for before the table takes the image, so a refused image never becomes a resource.
void add_image(const Responder& responder, ResourceTable& resources, std::uint64_t document,
               std::expected<Image, Error> image) {
    if (!image) return responder.reject(image.error().message);
    // Uses the real size of the pixels. Other images may have been added since a decoding call was
    // accepted, so an earlier check does not settle this one.
    if (auto full = resources.room(image->rgba().size())) return responder.reject(std::move(*full));
    responder.resolve(resources.add(std::make_shared<ImageResource>(std::move(*image)), document));
}

namespace {

// Shared by the commands that take an existing image. Its name must stay the same as the one
// find() reads from the arguments.
const ArgSpec rid_arg{"rid", ArgType::Id, false, "the image's resource id"};

// Makes the image a resource of the calling document, within its web view's
// bounds.
void add(Call& call, std::expected<Image, Error> image) {
    add_image(call.responder, call.resources, call.document, std::move(image));
}

// The web view's bound on its images as it stood when the call came, for
// the decoding thread to check the image's size against before it decodes,
// so that a call past the bound costs no decoding. Adding the image checks
// the bound again, on the main thread.
RoomCheck room_when_asked(Call& call) {
    // held_bytes() is read now, while the lambda is made, and only the number is kept. The lambda
    // can therefore outlive the call and run on another thread without touching the resource
    // table. With 500 MiB held and a bound of 512 MiB, a 4096×2048 image (32 MiB) has no room.
    return [held = call.resources.held_bytes()](std::uint64_t bytes) {
        return ResourceTable::bytes_room(held, bytes);
    };
}

// False (and a rejection) when the calling web view holds as many resources
// as it may: checked before any work.
bool has_room(Call& call) {
    if (auto full = call.resources.room()) {
        call.responder.reject(std::move(*full));
        return false;
    }
    return true;
}

// On null the call has already been rejected, so callers just return and must not answer again.
// The shared pointer keeps the image alive while the caller reads from it.
std::shared_ptr<ImageResource> find(Call& call) {
    const auto rid = call.args.id("rid");
    auto image = call.resources.get<ImageResource>(rid);
    if (!image) call.responder.reject("no image with resource id " + std::to_string(rid));
    return image;
}

// The command table is filled in the constructor, but decoding_ exists only after initialize.
// Commands that work on raw pixels or existing images do not need it; the two that decode go
// through has_decode_room first, then decode.
class ImageModule final : public Module {
  public:
    ImageModule() {
        // Each entry gives the name, summary, arguments, answer, errors and handler. The limits in
        // the texts are written out by hand, so a change to max_image_pixels (67108864) or
        // max_encoded_image_bytes has to be repeated here.
        commands_ = {
            {"new",
             "Makes an image from RGBA bytes (8 bits per channel, rows top to bottom, not "
             "premultiplied).",
             {{"rgba", ArgType::Bytes, false, "width × height × 4 bytes"},
              {"width", ArgType::Integer, false, "pixels, at least 1"},
              {"height", ArgType::Integer, false, "pixels, at least 1"}},
             "the image's resource id (number), released by plugin:resources|close or when the "
             "page goes",
             "zero or negative dimensions; more than 67108864 pixels (64 Mpx); a byte count "
             "other than width × height × 4; the web view's images would hold more than 512 "
             "MiB, or it holds 100000 resources",
             [](Call& call) {
                 if (!has_room(call)) return;
                 const auto width = call.args.integer("width");
                 const auto height = call.args.integer("height");
                 // Must come before the casts to unsigned, where -1 would become
                 // 18446744073709551615 and be reported as too many pixels.
                 if (width <= 0 || height <= 0) {
                     return call.responder.reject(
                         "an image must be at least 1 pixel wide and high");
                 }
                 add(call,
                     image_from_rgba(call.args.bytes("rgba"), static_cast<std::uint64_t>(width),
                                     static_cast<std::uint64_t>(height)));
             }},
            {"from_bytes",
             "Decodes a PNG, JPEG, GIF (its first frame), BMP or ICO (its largest picture) "
             "image.",
             {{"bytes", ArgType::Bytes, false, "the encoded image, at most 256 MiB"}},
             "the image's resource id (number)",
             "another format; a damaged or cut-short image; more than 64 Mpx; ICO pictures that "
             "overlap; the bounds of the web view's images as for new; the web view is decoding "
             "16 images, or 256 MiB of them, already",
             [this](Call& call) {
                 if (!has_room(call)) return;
                 const Bytes& given = call.args.bytes("bytes");
                 // Asked before the bytes are copied for the decoding thread, so a refused call
                 // costs no copy.
                 if (!has_decode_room(call, given.size())) return;
                 // The decoding thread keeps its own copy: the arguments
                 // end with the handler.
                 decode(call, given.size(),
                        [&images = ModuleHost::of(call.app).images(), bytes = given,
                         room = room_when_asked(call)] {
                            return image_from_bytes(images, bytes, room);
                        });
             }},
            {"from_path",
             "Reads and decodes an image file (formats as for from_bytes). Only regular files "
             "are opened: a directory, device or FIFO is refused, and the bytes of a file that "
             "is not an image are never returned.",
             {{"path", ArgType::String, false, "an absolute path"}},
             "the image's resource id (number)",
             "a relative path; a file that cannot be opened or is not a regular file; the "
             "errors of from_bytes",
             [this](Call& call) {
                 // The file's size is not known until the decoding thread opens it, so zero bytes
                 // are declared both here and to decode.
                 if (!has_room(call) || !has_decode_room(call, 0)) return;
                 // Read on the decoding thread too: one file at a time.
                 decode(call, 0,
                        [&images = ModuleHost::of(call.app).images(),
                         path = call.args.string("path"), room = room_when_asked(call)] {
                            return image_from_path(images, path, room);
                        });
             }},
            {"rgba",
             "The image's pixels.",
             {rid_arg},
             "an ArrayBuffer of width × height × 4 bytes, RGBA, rows top to bottom",
             "no image with that resource id",
             [](Call& call) {
                 if (auto image = find(call)) {
                     const auto rgba = image->image.rgba();
                     // The page gets its own copy of the pixels: 262144 bytes for a 256×256 image.
                     call.responder.resolve(Bytes(rgba.begin(), rgba.end()));
                 }
             }},
            {"size",
             "The image's size.",
             {rid_arg},
             "{width, height} in pixels",
             "no image with that resource id",
             [](Call& call) {
                 if (auto image = find(call)) {
                     call.responder.resolve(nlohmann::json{{"width", image->image.width()},
                                                           {"height", image->image.height()}});
                 }
             }},
        };
    }

    std::string_view name() const override { return "image"; }
    // The span points into commands_, which is not changed after construction, so it holds for as
    // long as the module does.
    std::span<const CommandSpec> commands() const override { return commands_; }
    void initialize(App& app) override { decoding_ = std::make_unique<ImageDecoding>(app); }
    void on_documents_gone(std::string_view webview,
                           std::span<const std::uint64_t> documents) override {
        // May be called before initialize, when there is no decoding to tell about the documents.
        if (decoding_) decoding_->documents_gone(webview, documents);
    }

  private:
    // Has to succeed before decode is called, which uses decoding_ without testing it. Like
    // has_room, it rejects the call itself when it returns false.
    bool has_decode_room(Call& call, std::uint64_t bytes) {
        if (!decoding_) {
            call.responder.reject("images cannot be decoded before the application is built");
            return false;
        }
        if (auto full = decoding_->room(call, bytes)) {
            call.responder.reject(std::move(*full));
            return false;
        }
        return true;
    }
    void decode(Call& call, std::uint64_t bytes, ImageDecoding::Work work) {
        decoding_->start(call, bytes, std::move(work));
    }

    std::vector<CommandSpec> commands_;
    // Null until initialize.
    std::unique_ptr<ImageDecoding> decoding_;
};

}  // namespace

// The module lives on the heap and keeps its address when the pointer is handed on, which the
// handlers that captured `this` rely on.
std::unique_ptr<Module> make_image_module() { return std::make_unique<ImageModule>(); }

}  // namespace orrery::detail
