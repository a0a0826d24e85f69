// One table of the commands, used in-process by the desktop bridge and over HTTP by the
// browser server. The dispatcher runs the commands one at a time, on the caller's thread.
// A command that runs an outside program (git) answers later: its body hands that work to a
// worker thread and returns, so that neither a window's main thread nor the other commands
// wait for the program.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "db/database.h"

namespace ovelo {

struct CommandContext {
  AppHandlePtr app;
  DatabasePtr db;
};

// A command's JSON result, or its error with the error's kind.
using CommandOutcome = Result<Json>;
// Called exactly once with a command's outcome: on the dispatcher's thread, or on the thread
// that finishes a command which answers later.
using Reply = std::function<void(CommandOutcome)>;

bool is_command(const std::string& name);
const std::vector<std::string>& command_names();

// A command as the interface sees it: its name, its arguments (wire key and type, in the order
// the interface passes them) and the shape of its answer. The dispatcher's table is the one
// place they are declared; the interface's calls are generated from it (commands/protocol_ts.h).
struct CommandDeclaration {
  std::string name;
  std::vector<ArgSpec> args;
  ShapePtr answer;
};
std::vector<CommandDeclaration> command_declarations();

class Dispatcher {
 public:
  explicit Dispatcher(CommandContext context) : context_(std::move(context)) {}
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Decodes the arguments and runs the command's body under the dispatcher's lock. `reply` is
  // called exactly once: before submit returns for most commands, later on a worker thread
  // for those that answer later. An unknown name is a NotFound error "unknown command
  // `<name>`", bad arguments an InvalidArgument error. Safe from any thread; never throws.
  void submit(const std::string& name, const Json& args, Reply reply);

  // Runs a command and waits for its outcome. Not on a thread that a later answer needs.
  CommandOutcome call(const std::string& name, const Json& args);

 private:
  CommandContext context_;
  std::mutex mutex_;
};

}  // namespace ovelo
