#include "backend_service/image_text.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "backend_service/envelope.h"
#include "core/log.h"
#include "core/text.h"

namespace mirandel::backend_service {

namespace {

// Tesseract is slow to load its language data, so one engine serves every request in turn.
struct Engine {
  std::mutex mutex;
  std::unique_ptr<tesseract::TessBaseAPI> api;
  bool tried = false;
};

Engine& engine() {
  static Engine instance;
  return instance;
}

// Tesseract writes "中 文 文 本"; blanks between two Chinese characters (or a Chinese
// character and Chinese punctuation) are not part of the text.
std::string join_cjk(const std::string& raw) {
  std::u32string cps = text::decode(raw);
  auto chinese = [](char32_t cp) {
    return text::is_cjk(cp) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFFEF);
  };
  std::u32string out;
  for (size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] == U' ' && !out.empty() && chinese(out.back())) {
      size_t j = i;
      while (j < cps.size() && cps[j] == U' ') ++j;
      if (j < cps.size() && chinese(cps[j])) {
        i = j - 1;
        continue;
      }
    }
    out.push_back(cps[i]);
  }
  std::string lines;
  for (const auto& line : [&] {
         std::vector<std::string> parts;
         std::string text = text::encode(out);
         size_t start = 0;
         while (start <= text.size()) {
           size_t end = text.find('\n', start);
           if (end == std::string::npos) end = text.size();
           parts.push_back(text::trim(std::string_view(text).substr(start, end - start)));
           start = end + 1;
         }
         return parts;
       }()) {
    if (line.empty()) continue;
    if (!lines.empty()) lines.push_back('\n');
    lines += line;
  }
  return lines;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view input) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(input.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : input) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int v = value(c);
    if (v < 0 || padding > 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if (padding > 2 || bits >= 6) return std::nullopt;
  return out;
}

std::string recognize_image_text(const std::string& image_bytes) {
  // Leptonica reports unreadable images on standard error itself; the answer says it already.
  static const bool quiet = [] {
    setMsgSeverity(L_SEVERITY_NONE);
    return true;
  }();
  (void)quiet;
  Pix* pix = pixReadMem(reinterpret_cast<const l_uint8*>(image_bytes.data()), image_bytes.size());
  if (pix == nullptr) throw ServiceError(400, "无法读取这张图片，请使用 PNG、JPEG、BMP、GIF、TIFF 或 WebP 格式");
  std::unique_ptr<Pix, void (*)(Pix*)> owned(pix, [](Pix* p) { pixDestroy(&p); });
  Engine& shared = engine();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.api && !shared.tried) {
    shared.tried = true;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, "chi_sim+eng") == 0) {
      shared.api = std::move(api);
      // Tesseract's own caches are made during Init and torn down at exit; the engine must be
      // ended before them, which a handler registered after Init ensures.
      std::atexit([] {
        std::lock_guard<std::mutex> end_lock(engine().mutex);
        if (engine().api) engine().api->End();
      });
    } else {
      log::warning("Tesseract could not load chi_sim+eng");
    }
  }
  if (!shared.api)
    throw ServiceError(500, "文字识别组件缺少中英文识别数据，请安装 tesseract-ocr-chi-sim 和 tesseract-ocr-eng");
  shared.api->SetImage(pix);
  // Small screenshots carry no resolution; Tesseract then guesses and warns each time.
  if (pixGetXRes(pix) <= 0) shared.api->SetSourceResolution(300);
  std::unique_ptr<char[]> raw(shared.api->GetUTF8Text());
  shared.api->Clear();
  return raw ? join_cjk(text::to_valid_utf8(raw.get())) : "";
}

}  // namespace mirandel::backend_service
