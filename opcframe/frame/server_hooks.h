#pragma once
// What each server fills in around the frame: its configuration, its poll
// threads' work, its tags and callbacks, its OPC UA endpoint and its window.
// Every hook has a harmless default, so a server grows into the frame part
// by part.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "opcframe/toolkit/client.h"
#include "opcframe/toolkit/toolkit.h"
#include "platform/sysobj/event.h"

namespace kelm::opcframe {

class ServerFrame;

// One line's poll thread as its body sees it. The thread is created
// suspended: its body runs only once the frame resumes it (or, for servers
// that start threads after registration, at once).
class PollLine {
 public:
  PollLine(int index, std::atomic<bool>& slot, sysobj::Event& stop, ServerFrame& frame,
           sysobj::Event* portChecked = nullptr)
      : index_(index), slot_(slot), stop_(stop), frame_(frame), portChecked_(portChecked) {}

  int index() const { return index_; }  // 0-based: COM1 is line 0
  // The body returns soon after this turns true; waits should use stopEvent().
  bool stopping() const;
  sysobj::Event& stopEvent() { return stop_; }
  ServerFrame& frame() { return frame_; }
  // A thread whose port cannot be opened calls this and returns: its slot
  // is cleared, which the frame takes as "this line's port failed".
  void portFailed() {
    slot_ = false;
    portChecked();
  }
  // The port opened: the frame need not wait any longer for this line
  // before it asks about the lines whose ports failed.
  void portOpened() { portChecked(); }

 private:
  void portChecked() {
    if (portChecked_) portChecked_->set();
  }

  int index_;
  std::atomic<bool>& slot_;
  sysobj::Event& stop_;
  ServerFrame& frame_;
  sysobj::Event* portChecked_;
};

class ServerHooks {
 public:
  virtual ~ServerHooks() = default;

  // Settings and configuration, in both modes (before the command line).
  virtual void loadConfiguration() {}

  // Server mode, before anything else of it (rs232opc opens its ports here).
  // false ends the start.
  virtual bool prepareServer() { return true; }

  // The lines that get a poll thread, 0-based, in order.
  virtual std::vector<int> pollLines() { return {}; }
  // The body of a line's poll thread.
  virtual void pollLine(PollLine& line) { (void)line; }
  // The user chose to drop a line whose port failed: clear its "Used" flag
  // and save the configuration.
  virtual void excludeLine(int index) { (void)index; }

  // The service: its callbacks and flags (the frame sets refresh rate,
  // case-insensitive IDs and the separator), how many tags the server adds
  // besides "Status/active", and adding them. Writes and activations of
  // "Status/active" never reach these callbacks: the frame keeps them as
  // ServerFrame::pollingEnabled() and statusActive().
  virtual opc::Driver driver() { return {}; }
  virtual std::size_t tagCount() { return 0; }
  virtual bool addTags(opc::Service& service) {
    (void)service;
    return true;
  }

  // Offering the class object to clients (the OPC UA endpoint), with the
  // listening socket systemd handed over, if any. false: the start fails.
  virtual bool registerClassObject(opc::ClassFactory& factory,
                                   const std::shared_ptr<opc::Service>& service,
                                   std::optional<int> listeningSocket) {
    (void)factory;
    (void)service;
    (void)listeningSocket;
    return true;
  }
  virtual void revokeClassObject() {}

  // The main window, in configuration or server mode; its return is the
  // program's exit code. By default server mode runs the window set by
  // setServerWindow, or without one waits until the server stops, and
  // configuration mode shows the profile's text once.
  virtual int runWindow(ServerFrame& frame, bool serverMode);

  // The server-mode window (a program with a display sets it): runs until
  // the server stops and gives the exit code.
  using ServerWindow = std::function<int(ServerFrame& frame)>;
  void setServerWindow(ServerWindow window) { serverWindow_ = std::move(window); }

  // Shutdown, under the shared lock, after the poll threads ended.
  virtual void releaseLines() {}

 private:
  ServerWindow serverWindow_;
};

}  // namespace kelm::opcframe
