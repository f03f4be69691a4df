// How long a program's window keeps the user's input waiting: every 20 ms a _NET_WM_PING goes to the
// window, as a window manager sends it, and the program's answer comes back only once its event
// loop has handled the events before it. The longest time from a ping to its answer is the longest
// stall of the input. A connection of its own to the display, on a thread of its own.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class InputStallProbe {
 public:
  explicit InputStallProbe(const std::string& window) : window_(std::stoul(window, nullptr, 0)) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    protocols_ = Atom("WM_PROTOCOLS");
    ping_ = Atom("_NET_WM_PING");
    // The answer goes to the root window, to whoever listens for its changes (Qt sends it so).
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    running_ = true;
    sender_ = std::thread([this] { SendPings(); });
    reader_ = std::thread([this] { ReadAnswers(); });
  }

  ~InputStallProbe() {
    running_ = false;
    if (sender_.joinable()) sender_.join();
    // A last ping to ourselves wakes the reader's wait.
    if (reader_.joinable()) {
      SendPing(root_, 0);
      reader_.join();
    }
    xcb_disconnect(connection_);
  }
  InputStallProbe(const InputStallProbe&) = delete;
  InputStallProbe& operator=(const InputStallProbe&) = delete;

  bool Running() const { return running_; }

  // The longest time from a ping to its answer since the last Reset, counting a ping still waiting
  // for its answer.
  std::chrono::milliseconds LongestStall() {
    const std::lock_guard lock(mutex_);
    std::chrono::steady_clock::duration longest = longest_;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [stamp, sent] : waiting_) longest = std::max(longest, now - sent);
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
  }
  // Answers received since the start.
  std::uint64_t Answers() const { return answers_; }
  void Reset() {
    const std::lock_guard lock(mutex_);
    longest_ = {};
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  void SendPing(xcb_window_t to, std::uint32_t stamp) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = to;
    event.type = protocols_;
    event.data.data32[0] = ping_;
    event.data.data32[1] = stamp;
    event.data.data32[2] = to;
    const std::uint32_t mask = to == root_ ? XCB_EVENT_MASK_STRUCTURE_NOTIFY : XCB_EVENT_MASK_NO_EVENT;
    xcb_send_event(connection_, 0, to, mask, reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }

  void SendPings() {
    std::uint32_t stamp = 1;
    while (running_) {
      {
        const std::lock_guard lock(mutex_);
        waiting_[stamp] = std::chrono::steady_clock::now();
      }
      SendPing(window_, stamp++);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void ReadAnswers() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        const std::uint32_t stamp = message->data.data32[1];
        if (message->type == protocols_ && message->data.data32[0] == ping_) {
          const std::lock_guard lock(mutex_);
          auto sent = waiting_.find(stamp);
          if (sent != waiting_.end()) {
            longest_ = std::max(longest_, std::chrono::steady_clock::now() - sent->second);
            waiting_.erase(sent);
            ++answers_;
          }
        }
        const bool last = stamp == 0 && !running_;
        std::free(event);
        if (last) return;
        continue;
      }
      std::free(event);
    }
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_;
  xcb_window_t root_ = 0;
  xcb_atom_t protocols_ = 0;
  xcb_atom_t ping_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> answers_{0};
  std::mutex mutex_;
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> waiting_;
  std::chrono::steady_clock::duration longest_{};
  std::thread sender_;
  std::thread reader_;
};
