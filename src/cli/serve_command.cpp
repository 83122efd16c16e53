// `mirandel-cli serve`: the built page and the API over HTTP on 127.0.0.1. The address it
// prints carries a random token in its fragment, which never reaches the server's logs or
// the served files; every API request must present it. Requests naming another host or
// coming from another origin are refused, so neither a rebound DNS name nor another site
// open in the same browser can reach the API.
#include "cli/serve_command.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/driver.h"
#include "core/http_server.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/posix_io.h"
#include "core/text.h"
#include "shell/call_dispatcher.h"
#include "shell/headless_window.h"
#include "shell/page_policy.h"
#include "shell/serve_downloads.h"
#include "shell/serve_window.h"

namespace mirandel::cli {

namespace {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

constexpr const char* LOOPBACK = "127.0.0.1";
constexpr size_t MAX_UPLOAD_BYTES = size_t{512} * 1024 * 1024;
constexpr size_t SERVER_THREADS = 32;
// Event streams hold a thread each for as long as the page is open; beyond this many they are
// refused, so calls always find a thread.
constexpr size_t MAX_EVENT_STREAMS = 8;
constexpr auto EVENT_KEEP_ALIVE = std::chrono::seconds(15);
constexpr auto CLIENT_CHECK_INTERVAL = std::chrono::seconds(1);
constexpr size_t TOKEN_BYTES = 32;

int serve_usage() {
  std::cerr << "usage: mirandel-cli [--choose PATH]... [--cancel-dialogs] " << SERVE_USAGE << "\n";
  return 2;
}

// Equal texts, in a time that does not depend on where they first differ.
bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

bool media_type_is(const Request& req, std::string_view type) {
  std::string value = req.get_header_value("Content-Type");
  value = value.substr(0, value.find(';'));
  return text::to_lower_ascii(text::trim(value)) == type;
}

std::optional<uint64_t> declared_length(const Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  return req.get_header_value<uint64_t>("Content-Length");
}

void answer_json(Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dump_compact(body), "application/json; charset=utf-8");
}

// A refusal sent before the request's body was read: the connection cannot carry another
// request after it.
void refuse(Response& res, int status, const std::string& message, bool body_unread = true) {
  Json body = Json::object();
  body["error"] = message;
  answer_json(res, status, body);
  if (body_unread) res.set_header("Connection", "close");
}

std::string content_type_of(const fs::path& file) {
  static const std::pair<const char*, const char*> TYPES[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const std::string extension = text::to_lower_ascii(file.extension().string());
  for (const auto& [ext, type] : TYPES) {
    if (extension == ext) return type;
  }
  return "application/octet-stream";
}

// The file a page path names, relative to the page's folder; nothing for a path that could
// leave it: "..", ".", hidden names, empty segments (an absolute path after the first
// slash), back slashes, and any "%" left after the server decoded the path once (an encoded
// traversal).
std::optional<fs::path> page_file(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  fs::path relative;
  while (true) {
    size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment.front() == '.') return std::nullopt;
    if (segment.find_first_of(std::string_view("\\%\0", 3)) != std::string_view::npos) return std::nullopt;
    relative /= std::string(segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return relative;
}

bool is_within(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end() && path_at != path.end();
}

// SIGINT and SIGTERM only write a byte here; a thread of ours does the stopping.
int stop_pipe_write = -1;

extern "C" void on_stop_signal(int) {
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(stop_pipe_write, &byte, 1);
  errno = saved;
}

class PageServer {
 public:
  PageServer(std::shared_ptr<shell::DesktopApi> api, std::shared_ptr<shell::ServeWindow> window,
             std::shared_ptr<shell::ServeUploads> uploads, fs::path web_root, bool scripted_dialogs)
      : dispatcher_(std::move(api)),
        window_(std::move(window)),
        uploads_(std::move(uploads)),
        web_root_(std::move(web_root)),
        scripted_dialogs_(scripted_dialogs),
        token_(shell::random_hex(TOKEN_BYTES)) {
    std::error_code ec;
    web_real_ = fs::canonical(web_root_, ec);
    server_.set_payload_max_length(MAX_UPLOAD_BYTES);
    server_.set_pre_routing_handler([this](const Request& req, Response& res) { return screen(req, res); });
    server_.set_post_routing_handler([](const Request&, Response& res) { add_policy_headers(res); });
    server_.Post("/api/call", [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
      handle_call(req, res, reader);
    });
    server_.Post("/api/upload", [this](const Request& req, Response& res, const httplib::ContentReader& reader) {
      handle_upload(req, res, reader);
    });
    server_.Get("/api/events", [this](const Request& req, Response& res) { handle_events(req, res); });
    server_.Get("/api/download", [this](const Request& req, Response& res) { handle_download(req, res); });
    server_.Get(".*", [this](const Request& req, Response& res) { handle_static(req, res); });
  }

  // Binds 127.0.0.1:`port` (0: a free port); the bound port, or -1.
  int bind(int port) {
    port_ = port == 0 ? server_.bind_to_any_port(LOOPBACK) : (server_.bind_to_port(LOOPBACK, port) ? port : -1);
    if (port_ > 0) {
      host_ = std::string(LOOPBACK) + ":" + std::to_string(port_);
      origin_ = "http://" + host_;
    }
    return port_;
  }
  std::string address() const { return origin_ + "/#token=" + token_; }
  // Serves until stop().
  void run() { server_.run(); }
  // Ends every event stream (they would hold the server's threads) and stops listening;
  // requests in progress finish first.
  void stop() {
    window_->close_listeners();
    server_.stop();
  }

 private:
  httplib::Server::HandlerResponse screen(const Request& req, Response& res) {
    if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != host_) {
      refuse(res, 403, "请求的主机名不被允许");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.get_header_value_count("Origin") > 1 ||
        (req.has_header("Origin") && req.get_header_value("Origin") != origin_)) {
      refuse(res, 403, "请求来源不被允许");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Everything goes over loopback, where compressing costs far more than it saves (the
    // library picks brotli at its top quality: over a second for the page's script). The
    // library decides from this header alone and offers no switch.
    const_cast<Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  }

  static void add_policy_headers(Response& res) {
    static const std::pair<const char*, const char*> HEADERS[] = {
        {"Content-Security-Policy", shell::PAGE_CONTENT_SECURITY_POLICY},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    };
    for (const auto& [name, value] : HEADERS) {
      if (!res.has_header(name)) res.set_header(name, value);
    }
  }

  bool authorised(const std::string& given) const { return same_secret(given, token_); }

  void handle_call(const Request& req, Response& res, const httplib::ContentReader& reader) {
    if (!authorised(req.get_header_value("X-Mirandel-Token"))) return refuse(res, 401, "访问令牌无效");
    if (!media_type_is(req, "application/json")) return refuse(res, 415, "调用的内容类型应为 application/json");
    // The body is read to its end even when too large, so the answer reaches a client that
    // is still sending; only what fits is kept.
    bool too_large = declared_length(req).value_or(0) > shell::MAX_CALL_BYTES;
    std::string body;
    bool read = reader([&](const char* data, size_t size) {
      if (too_large || body.size() + size > shell::MAX_CALL_BYTES) {
        too_large = true;
        std::string().swap(body);
      } else {
        body.append(data, size);
      }
      return true;
    });
    if (!read) return refuse(res, 400, "调用格式不正确");
    if (too_large) return refuse(res, 413, shell::CALL_TOO_LARGE_MESSAGE, false);

    shell::Call call = shell::read_page_call(body);
    if (call.status == shell::Call::TooLarge) return refuse(res, 413, shell::refusal_message(call), false);
    if (call.status == shell::Call::Malformed) return refuse(res, 400, shell::refusal_message(call), false);
    // Serve's own key beside the call: the answer of its open dialogs, uploaded paths (or null).
    const Json dialog_paths = call.message.value("dialog", Json());
    if (!dialog_paths.is_null() && !dialog_paths.is_array()) {
      return refuse(res, 400, shell::MALFORMED_CALL_MESSAGE, false);
    }
    if (call.status == shell::Call::UnknownMethod) return refuse(res, 404, shell::refusal_message(call), false);

    std::optional<std::vector<std::string>> dialog;
    if (!scripted_dialogs_ && dialog_paths.is_array()) {
      dialog.emplace();
      for (const Json& path : dialog_paths) {
        if (!path.is_string() || !uploads_->is_uploaded(path.get<std::string>())) {
          return refuse(res, 400, "对话框路径无效", false);
        }
        dialog->push_back(path.get<std::string>());
      }
    }
    // The call runs on this server thread, where its dialog answer is set.
    shell::ServeWindow::CallDialogs answers(std::move(dialog));
    shell::CallOutcome outcome = dispatcher_.answer(call.method, call.args);
    if (outcome.ok) {
      res.status = 200;
      res.set_content(outcome.text, "application/json; charset=utf-8");
      // The page downloads what the call wrote through a save dialog (see handle_download).
      if (!answers.saved_paths().empty()) {
        res.set_header(shell::SAVED_PATHS_HEADER, shell::saved_paths_header(answers.saved_paths()));
      }
    } else {
      refuse(res, 500, outcome.text, false);
    }
  }

  void handle_upload(const Request& req, Response& res, const httplib::ContentReader& reader) {
    if (!authorised(req.get_header_value("X-Mirandel-Token"))) return refuse(res, 401, "访问令牌无效");
    if (!media_type_is(req, "application/octet-stream")) {
      return refuse(res, 415, "上传的内容类型应为 application/octet-stream");
    }
    if (declared_length(req).value_or(0) > MAX_UPLOAD_BYTES) return refuse(res, 413, "上传的文件过大");
    fs::path path;
    int fd = -1;
    try {
      path = uploads_->new_file_path(req.get_param_value("name"));
      fd = posix::open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    } catch (const fs::filesystem_error& error) {
      log::error(std::string("upload folder not created: ") + error.what());
    }
    if (fd < 0) {
      if (!path.empty()) uploads_->discard(path);
      return refuse(res, 500, "无法保存上传的文件");
    }
    size_t total = 0;
    bool too_large = false;
    bool write_failed = false;
    bool read = reader([&](const char* data, size_t size) {
      total += size;
      if (total > MAX_UPLOAD_BYTES) {
        too_large = true;
        return false;
      }
      if (!posix::write_all(fd, data, size)) {
        write_failed = true;
        return false;
      }
      return true;
    });
    if (::close(fd) != 0) write_failed = true;
    if (too_large) {
      uploads_->discard(path);
      return refuse(res, 413, "上传的文件过大");
    }
    if (write_failed || !read) {
      uploads_->discard(path);
      return refuse(res, write_failed ? 500 : 400, "无法保存上传的文件");
    }
    uploads_->add(path);
    Json body = Json::object();
    body["path"] = path.string();
    answer_json(res, 200, body);
  }

  // One of the event stream places, given back when its stream's response is gone.
  struct EventStreamPlace {
    std::atomic<size_t>& open;
    ~EventStreamPlace() { --open; }
  };
  std::shared_ptr<EventStreamPlace> take_event_stream_place() {
    size_t open = open_event_streams_.load();
    do {
      if (open >= MAX_EVENT_STREAMS) return nullptr;
    } while (!open_event_streams_.compare_exchange_weak(open, open + 1));
    return std::make_shared<EventStreamPlace>(open_event_streams_);
  }

  void handle_events(const Request& req, Response& res) {
    if (!authorised(req.get_param_value("token"))) return refuse(res, 401, "访问令牌无效", false);
    std::shared_ptr<EventStreamPlace> place = take_event_stream_place();
    if (!place) return refuse(res, 503, "打开的页面过多，请关闭多余的页面后重试", false);
    auto listener = window_->listen();
    auto opened = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream",
        [listener, opened, place](size_t, httplib::DataSink& sink) {
          // A first comment tells the client at once that the stream is open.
          if (!*opened) {
            *opened = true;
            static const std::string OPENED = ": open\n\n";
            return sink.write(OPENED.data(), OPENED.size());
          }
          std::string event;
          // While idle, look for a client that went away every second, so its place frees soon.
          for (auto idle = std::chrono::seconds(0); idle < EVENT_KEEP_ALIVE; idle += CLIENT_CHECK_INTERVAL) {
            switch (listener->wait(event, CLIENT_CHECK_INTERVAL)) {
              case shell::PushListener::Next::Event:
                return sink.write(event.data(), event.size());
              case shell::PushListener::Next::Idle:
                if (!sink.is_writable()) return false;
                break;
              case shell::PushListener::Next::Closed:
                sink.done();
                return true;
            }
          }
          static const std::string KEEP_ALIVE = ": keep-alive\n\n";
          return sink.write(KEEP_ALIVE.data(), KEEP_ALIVE.size());
        },
        // A client that went away (a failed write) or a finished stream: stop queueing for it.
        [listener](bool) { listener->close(); });
  }

  // A file a save dialog of this server handed out, back to the browser as a download. The
  // browser starts it as a plain navigation, so the token may come in the query, as for the
  // event stream.
  void handle_download(const Request& req, Response& res) {
    const std::string given =
        req.has_header("X-Mirandel-Token") ? req.get_header_value("X-Mirandel-Token") : req.get_param_value("token");
    if (!authorised(given)) return refuse(res, 401, "访问令牌无效", false);
    shell::answer_download(*uploads_, req.get_param_value("path"), res);
  }

  void handle_static(const Request& req, Response& res) {
    if (req.path == "/api" || req.path.rfind("/api/", 0) == 0) return refuse(res, 404, "未知的接口", false);
    std::optional<fs::path> relative = page_file(req.path == "/" ? "/index.html" : req.path);
    if (!relative) return refuse(res, 400, "请求路径无效", false);
    std::error_code ec;
    // The real path must still lie in the page's folder, whatever links lie on the way.
    fs::path file = web_real_.empty() ? fs::path() : fs::canonical(web_real_ / *relative, ec);
    if (web_real_.empty() || ec || !is_within(file, web_real_) || !fs::is_regular_file(file, ec)) {
      return refuse(res, 404, "未找到：" + text::cut(text::to_valid_utf8(req.path), log::MAX_FIELD_CHARS), false);
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in && !in.eof()) return refuse(res, 500, "无法读取文件", false);
    res.status = 200;
    res.set_content(content.str(), content_type_of(file));
  }

  shell::CallDispatcher dispatcher_;
  std::shared_ptr<shell::ServeWindow> window_;
  std::shared_ptr<shell::ServeUploads> uploads_;
  fs::path web_root_;
  fs::path web_real_;
  bool scripted_dialogs_;
  std::string token_;
  std::atomic<size_t> open_event_streams_ = 0;
  http::GuardedServer server_{SERVER_THREADS};
  int port_ = -1;
  std::string host_;
  std::string origin_;
};

struct ServeOptions {
  std::string host = LOOPBACK;
  int port = 0;
  fs::path web;
};

std::optional<ServeOptions> parse_options(const std::vector<std::string>& args) {
  ServeOptions options;
  options.web = program_root() / "web";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (i + 1 >= args.size()) return std::nullopt;
    const std::string& value = args[++i];
    if (option == "--host") {
      options.host = value;
    } else if (option == "--port") {
      if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      options.port = std::stoi(value);
      if (options.port > 65535) return std::nullopt;
    } else if (option == "--web") {
      options.web = value;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int run_serve(const std::vector<std::string>& args, const std::vector<std::string>& chosen, bool cancel) {
  std::optional<ServeOptions> options = parse_options(args);
  if (!options) return serve_usage();
  // The API reads and changes the user's files: it is offered to this machine only.
  if (options->host != LOOPBACK) {
    std::cerr << "只能在本机地址 127.0.0.1 上提供服务，不接受：" << options->host << std::endl;
    return 2;
  }
  if (!fs::is_regular_file(options->web / "index.html")) {
    std::cerr << "网页目录中没有 index.html：" << options->web.string() << std::endl;
  }

  std::shared_ptr<shell::DesktopApi> api = open_driver_api();
  // What a run that did not end cleanly left behind; the driver lock keeps other runs away.
  auto uploads = std::make_shared<shell::ServeUploads>(data_directory() / "serve-uploads");
  uploads->remove_all();
  auto window = std::make_shared<shell::ServeWindow>(chosen, cancel, uploads);
  api->attach_main_window(window);
  api->attach_portal_window(std::make_shared<shell::HeadlessPortalWindow>());

  PageServer server(api, window, uploads, options->web, cancel || !chosen.empty());
  if (server.bind(options->port) < 0) {
    std::cerr << "无法在 127.0.0.1 上监听端口 " << options->port << std::endl;
    return 1;
  }

  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    std::cerr << "无法启动服务：" << std::strerror(errno) << std::endl;
    return 1;
  }
  stop_pipe_write = stop_pipe[1];
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A browser that goes away mid-answer must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::thread stopper([&server, read_end = stop_pipe[0]] {
    char byte;
    while (::read(read_end, &byte, 1) < 0 && errno == EINTR) {
    }
    server.stop();
  });

  std::cout << server.address() << std::endl;
  server.run();

  // Wakes the stopper when the server ended on its own. The handlers stay: a late signal
  // only writes to the pipe, and the clean-up below still runs.
  on_stop_signal(0);
  stopper.join();
  uploads->remove_all();
  return 0;
}

}  // namespace mirandel::cli
