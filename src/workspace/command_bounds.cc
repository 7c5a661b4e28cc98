/*
 * Maps the process-tree capabilities to the limit text, and each wording names only what that case
 * enforces. kMemoryOfEach, like any value the switch does not return for, reaches the final text,
 * which promises no process cap.
 */
#include "workspace/command_bounds.h"

namespace mv {

std::string command_bounds_text(platform::TreeCaps caps) {
  switch (caps) {
    case platform::TreeCaps::kWholeTree:
      return "30 seconds; 64 processes and 512 MiB of memory for the whole tree; "
             "process tree ends with the task.";
    case platform::TreeCaps::kEachProcess:
      return "30 seconds; 512 MiB of memory for each process, none for the tree as a whole; "
             "64 processes beyond those your account already runs; "
             "process tree ends with the task.";
    case platform::TreeCaps::kMemoryOfEach:
      break;
  }
  return "30 seconds; 512 MiB of memory for each process, none for the tree as a whole; "
         "no cap on the number of processes; process tree ends with the task.";
}

}  // namespace mv
