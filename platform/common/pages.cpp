/*
 * EmbeddedPages keeps page bodies Brotli-compressed, keyed by path. get_page decompresses a body
 * anew on each call, while list_pages hands out the stored compressed bytes. page_window and
 * page_hashes are lookups in their maps, with the global hashes placed ahead of the page's own.
 * prepare_pages does nothing.
 */
#include <brotli/decode.h>

#include "platform/app.hpp"
#include "platform/context.hpp"
#include "platform/owned.hpp"

namespace platform {

// Lets Owned free the decoder state even when an exception leaves the function early.
template <>
struct free_of<BrotliDecoderState> : FreeWith<BrotliDecoderDestroyInstance> {};

namespace {

std::vector<std::uint8_t> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::vector<std::uint8_t> out;
  const Owned<BrotliDecoderState> owner(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!owner) throw std::bad_alloc();
  BrotliDecoderState* state = owner.get();
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[16384];
  // Each pass decodes into the 16 KiB buffer and appends what was written. The loop runs only
  // while the decoder wants more room, so a truncated stream, which needs more input, also ends it
  // and fails below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
  }
  // The bodies are compiled in by our own generator: a broken one is a build fault.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) throw std::runtime_error("corrupt embedded page");
  return out;
}

}  // namespace

void EmbeddedPages::prepare_pages(AppHandle&) {}

std::optional<std::vector<std::uint8_t>> EmbeddedPages::get_page(std::string_view path) const {
  auto found = pages.find(path);
  if (found == pages.end()) return std::nullopt;
  return brotli_decompress(found->second);
}

std::vector<std::pair<std::string, std::span<const std::uint8_t>>> EmbeddedPages::list_pages() const {
  return {pages.begin(), pages.end()};
}

std::optional<std::string> EmbeddedPages::page_window(std::string_view path) const {
  auto found = page_windows.find(path);
  if (found == page_windows.end()) return std::nullopt;
  return found->second;
}

std::vector<HashSource> EmbeddedPages::page_hashes(std::string_view path) const {
  std::vector<HashSource> hashes = global_hashes;
  if (auto found = page_hash_map.find(path); found != page_hash_map.end())
    hashes.insert(hashes.end(), found->second.begin(), found->second.end());
  return hashes;
}

}  // namespace platform
