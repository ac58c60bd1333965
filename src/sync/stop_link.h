#pragma once
// Requests of the puller and the fetch that end when the engine is asked to stop: the HTTP client's
// abort flag follows the stop token for as long as the link lives.

#include "platform/http_client.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace ostrel::sync {

class StopLink {
 public:
  explicit StopLink(std::stop_token stop)
      : flag_(std::make_shared<http::AbortFlag>()), link_(std::move(stop), [f = flag_] { f->abort(); }) {}

  // A GET of the path below the API base that ends soon after stop is requested.
  http::Request get(std::string path) const {
    http::Request request;
    request.url = std::move(path);
    request.abort = flag_;
    return request;
  }

 private:
  std::shared_ptr<http::AbortFlag> flag_;
  std::stop_callback<std::function<void()>> link_;
};

}  // namespace ostrel::sync
