// avsrc properties reloaded in the browser, over plain HTTP: the reloaded
// page shows the filter's values again, not the old dialog's typing. The
// checks are avsrc_properties_reload.py's; its lines say what it checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/avsrc_Process.h"

namespace avsrc_e2e {
namespace {

TEST(AvsrcPropertiesReload, AReloadShowsThePageAnew) {
  // The streams folder sits at the top of the source tree.
  const std::string script = std::string(AVSRC_STREAMS_DIR) + "/../tests/e2e/avsrc_properties_reload.py";
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string output = CommandOutput("timeout 120 " + python + " " + script + " --avsrc " + AVSRC_PROGRAM +
                                           " 2>&1 && echo passed");
  EXPECT_NE(output.find("ok: a reload shows the filter's frequency"), std::string::npos) << output;
  EXPECT_NE(output.find("\npassed\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace avsrc_e2e
