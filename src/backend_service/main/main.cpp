// MirandelBackend: the local AI service the desktop program talks to over loopback HTTP.
// It listens on 127.0.0.1 at the port in MIRANDEL_BACKEND_PORT (default 8010) until it gets
// SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <memory>
#include <thread>

#include "backend_service/ai_service.h"
#include "backend_service/backend_server.h"
#include "core/backend_secret.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/paths.h"
#include "core/private_folder.h"

int main() {
  using namespace mirandel;
  int port = backend_service::port_from_environment();
  if (port < 0) {
    std::cerr << "MIRANDEL_BACKEND_PORT 不是有效的端口号（1–65535）\n";
    return 2;
  }
  // Stop signals are taken by one waiting thread, so stopping runs outside a signal handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  secure_data_directory();
  // The program that started us hands the secret over; run by hand, the data folder's is used.
  std::string shared_secret;
  try {
    shared_secret = secret::from_environment_or(data_directory());
  } catch (const Error& error) {
    std::cerr << "AI 服务无法读取或创建共享密钥文件：" << error.what() << "\n";
    return 1;
  }
  auto service = std::make_shared<backend_service::AiService>(data_directory(), http::default_http_client());
  backend_service::BackendServer server(service, std::move(shared_secret));
  if (server.bind(port) < 0) {
    std::cerr << "AI 服务无法监听 127.0.0.1:" << port << "，端口可能已被占用\n";
    return 1;
  }
  std::thread stopper([&server, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
  });
  stopper.detach();
  std::cout << "MirandelBackend listening on http://127.0.0.1:" << server.port() << std::endl;
  server.run();
  return 0;
}
