#include "lib/models.h"

namespace mv {

Result<Json> model_request(AppState&, const std::string&, const std::optional<std::string>&) {
  return error("This command is not available in this build yet");
}

}  // namespace mv
