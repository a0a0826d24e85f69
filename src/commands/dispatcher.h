// One table of the commands, used in-process by the desktop bridge and over HTTP by the
// browser server. Runs on the caller's thread; long work is handed to detached threads.
#pragma once

#include <string>
#include <vector>

#include "app/app_handle.h"
#include "core/json.h"
#include "core/result.h"
#include "db/database.h"

namespace ovelo {

struct CommandContext {
  AppHandlePtr app;
  DatabasePtr db;
};

enum class DispatchStatus { Ok, Failed, UnknownCommand };

struct DispatchOutcome {
  DispatchStatus status = DispatchStatus::Ok;
  Json result;        // the command's JSON result when Ok
  std::string error;  // the error text when Failed
};

bool is_command(const std::string& name);
const std::vector<std::string>& command_names();
// Never throws.
DispatchOutcome dispatch(const CommandContext& context, const std::string& name,
                         const Json& args);

}  // namespace ovelo
