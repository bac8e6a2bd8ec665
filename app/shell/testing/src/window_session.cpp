/*
 * Runs a launcher and a WebDriver server as child processes and drives the launcher's web view
 * from a test over loopback HTTP. The start step picks two ports, spawns both children and retries
 * until the driver grants a session, whose id is kept in session_. The page operations put that id
 * in their path, so they need an open session, and they all pass through request(), which turns an
 * HTTP answer into either the JSON under "value" or an error text. Each child writes to a log file
 * under the data folder, and those logs are quoted when no session can be made.
 */
#include "torvane/shell/testing/window_session.hpp"

#include <glib.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "torvane/json/codec.hpp"
#include "torvane/testkit/child_process.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::shell::test {

namespace {

using namespace std::chrono_literals;

// Gives a JSON string literal, quotes and escapes included, so the templates below put no quotes
// around its placeholder.
std::string json_text(std::string_view text) { return json::to_json(std::string(text)); }

// WebDriver puts its error details inside "value". Status 404 with {"value":{"error":"no such
// element","message":"x"}} reads "no such element (404): x"; with neither text present, status 500
// reads "error (500): ".
std::string driver_error(const json::Value& answer, int status) {
  const json::Value* value = answer.find("value");
  const json::Value* message = value ? value->find("message") : nullptr;
  const json::Value* error = value ? value->find("error") : nullptr;
  return fmt::format("{} ({}): {}", error && error->as_string() ? *error->as_string() : "error", status,
                     message && message->as_string() ? *message->as_string() : "");
}

}  // namespace

// Binding to port 0 lets the kernel choose an unused loopback port, which getsockname then reads
// back. The socket is closed before returning so that a child can bind the number itself. The
// result is 0 if the bind or the lookup failed.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // The port is held in network byte order, so it is swapped back before it goes into a command
    // line or URL.
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// The program is spawned by the path given, without a PATH search, and is also its own argv[0]. A
// failed spawn leaves pid_ unset, which running() reports as not running.
ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, const std::filesystem::path& output)
    : output_(output) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env = testkit::detail::child_environment(environment);
  std::vector<char*> argv = testkit::detail::pointers(argv_text);
  std::vector<char*> envp = testkit::detail::pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = output.string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Runs after the open above, since it copies the descriptor that the open put in place. Both
  // streams then share one file offset and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

// The signal goes out only if running() has just found the child unreaped, so the pid cannot
// belong to another process by then. The wait afterwards collects the killed child, which would
// otherwise stay a zombie.
ChildProgram::~ChildProgram() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait_for_exit(10s);
  }
}

// Polls without blocking, and reaps the child as a side effect when it has ended. The status is
// kept because waitpid can deliver it only once; -1 in status_ means not collected yet.
bool ChildProgram::running() {
  if (pid_ <= 0 || status_ != -1) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

// Returns the raw wait status, not the exit code: on Linux a child that calls exit(1) gives 256,
// to be read with WEXITSTATUS. A child still running at the limit, or one that was never started,
// gives -1.
int ChildProgram::wait_for_exit(std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (running() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  return status_;
}

std::string ChildProgram::output() const { return testkit::read_file(output_); }

Result<std::unique_ptr<WindowSession>, std::string> WindowSession::start(const WindowOptions& options) {
  std::unique_ptr<WindowSession> session(new WindowSession());
  session->logs_ = options.data_home;
  const int inspector_port = free_port();
  session->driver_port_ = free_port();

  std::vector<std::string> environment{
      "TORVANE_API=" + options.api,
      "XDG_DATA_HOME=" + options.data_home.string(),
      fmt::format("WEBKIT_INSPECTOR_SERVER=127.0.0.1:{}", inspector_port),
      // No session bus: every launcher is on its own, and nothing is started for it.
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (options.data_home / "no-bus").string(),
      "NO_AT_BRIDGE=1",
      // Blank: no self-update, so nothing leaves the machine.
      "TORVANE_LAUNCHER_UPDATE_URL=",
  };
  // The test's own settings win over these.
  for (const std::string& entry : options.environment) {
    // The "=" is part of the match, so an entry replaces only its exact name: "NO_AT_BRIDGE=0"
    // drops "NO_AT_BRIDGE=1", while "XDG_DATA=x" leaves XDG_DATA_HOME alone. Among entries of the
    // same name, the last one wins.
    const std::string name = entry.substr(0, entry.find('='));
    std::erase_if(environment, [&](const std::string& given) { return given.starts_with(name + "="); });
    environment.push_back(entry);
  }
  session->launcher_ = std::make_unique<ChildProgram>(TORVANE_TEST_WINDOW_PROGRAM, std::vector<std::string>{},
                                                      environment, options.data_home / "launcher.log");
  // The driver's target is the inspector port given to the launcher through its environment above;
  // the two must agree for a session to be made.
  session->driver_ = std::make_unique<ChildProgram>(
      TORVANE_WEBDRIVER,
      std::vector<std::string>{fmt::format("--port={}", session->driver_port_),
                               fmt::format("--target=127.0.0.1:{}", inspector_port), "--replace-on-new-session"},
      std::vector<std::string>{}, options.data_home / "driver.log");
  // Returning early here, or from the step below, destroys the session object, and with it any
  // child that did start.
  if (!session->launcher_->started() || !session->driver_->started()) return fail(std::string("cannot start"));

  TORVANE_TRY_VOID(session->open_session());
  return session;
}

// Can be called again for a fresh session: the old one is deleted first, and a failure to do so is
// ignored.
Result<void, std::string> WindowSession::open_session() {
  if (!session_.empty()) (void)request("DELETE", fmt::format("/session/{}", session_), "");
  // The launcher's inspector server comes up with its window; until then
  // the driver cannot make a session.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  std::string last_error = "no answer";
  while (std::chrono::steady_clock::now() < give_up) {
    // A launcher that has ended will not open its inspector, so its output is reported at once
    // instead of after the full minute.
    if (!launcher_->running()) return fail("the launcher ended: " + launcher_->output());
    auto answer = request("POST", "/session", R"({"capabilities":{"alwaysMatch":{}}})");
    if (answer) {
      const json::Value* id = answer->find("sessionId");
      if (id && id->as_string()) {
        session_ = *id->as_string();
        return {};
      }
    }
    last_error = answer ? "no session id" : answer.error();
    std::this_thread::sleep_for(200ms);
  }
  return fail("no WebDriver session: " + last_error + "\nlauncher output:\n" + launcher_->output() +
              "\ndriver output:\n" + driver_->output());
}

WindowSession::~WindowSession() = default;

// The body is used for POST alone, and a method other than POST or DELETE is sent as GET. Success
// without a "value" member gives a default JSON value, not an error.
Result<json::Value, std::string> WindowSession::request(std::string_view method, const std::string& path,
                                                        const std::string& body) {
  httplib::Client client("127.0.0.1", driver_port_);
  client.set_connection_timeout(5s);
  client.set_read_timeout(90s);
  httplib::Result answer = method == "POST"     ? client.Post(path, body, "application/json")
                           : method == "DELETE" ? client.Delete(path)
                                                : client.Get(path);
  if (!answer) return fail(fmt::format("{} {}: {}", method, path, httplib::to_string(answer.error())));
  // Parsed before the status is looked at, because a refusal carries its explanation in the JSON
  // body too.
  auto parsed = json::parse<json::Value>(answer->body);
  if (!parsed) return fail(fmt::format("{} {}: not JSON: {}", method, path, answer->body));
  if (answer->status != 200) return fail(driver_error(*parsed, answer->status));
  const json::Value* value = parsed->find("value");
  return value ? *value : json::Value();
}

// WebDriver runs the script as a function body, so it needs a "return" to hand a value back.
Result<json::Value, std::string> WindowSession::execute(std::string_view script) {
  return request("POST", fmt::format("/session/{}/execute/sync", session_),
                 fmt::format(R"({{"script":{},"args":[]}})", json_text(script)));
}

// The script's result is what it passes to the callback WebDriver adds as the last argument; with
// "args" empty, that is arguments[0].
Result<json::Value, std::string> WindowSession::execute_async(std::string_view script) {
  return request("POST", fmt::format("/session/{}/execute/async", session_),
                 fmt::format(R"({{"script":{},"args":[]}})", json_text(script)));
}

// Takes a JavaScript expression, not a statement. A failed request counts as "not yet", so a page
// in mid-load is simply asked again; a limit of zero returns false without asking.
bool WindowSession::wait_until(std::string_view condition, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  // Boolean() makes a truthy string or object come back as JSON true: "document.title" is sent as
  // "return Boolean(document.title);".
  const std::string script = fmt::format("return Boolean({});", condition);
  while (std::chrono::steady_clock::now() < give_up) {
    auto answer = execute(script);
    if (answer && answer->as_bool() && *answer->as_bool()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

Result<std::string, std::string> WindowSession::current_url() {
  auto url = request("GET", fmt::format("/session/{}/url", session_), "");
  if (!url) return fail(std::move(url).error());
  const std::string* text = url->as_string();
  if (!text) return fail(std::string("no address"));
  return *text;
}

// Returns the decoded PNG bytes, not the base64 text the driver sends.
Result<std::string, std::string> WindowSession::screenshot() {
  auto image = request("GET", fmt::format("/session/{}/screenshot", session_), "");
  if (!image) return fail(std::move(image).error());
  const std::string* text = image->as_string();
  if (!text) return fail(std::string("no image"));
  gsize size = 0;
  guchar* bytes = g_base64_decode(text->c_str(), &size);
  // Built with the explicit size because PNG data contains zero bytes. The string copies the
  // buffer, which is then freed with GLib's own function.
  std::string png(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return png;
}

Result<void, std::string> WindowSession::press_with_control(std::string_view key) {
  // WebDriver's code for the Control key, kept as a six-character JSON escape. It is pasted
  // between quotes as it is, since json_text would escape its backslash. Control goes down first
  // and up last, so it is held around the key.
  constexpr std::string_view CONTROL = "\\uE009";
  const std::string actions = fmt::format(
      R"({{"actions":[{{"type":"key","id":"keyboard","actions":[)"
      R"({{"type":"keyDown","value":"{0}"}},{{"type":"keyDown","value":{1}}},)"
      R"({{"type":"keyUp","value":{1}}},{{"type":"keyUp","value":"{0}"}}]}}]}})",
      CONTROL, json_text(key));
  TORVANE_TRY_VOID(request("POST", fmt::format("/session/{}/actions", session_), actions));
  return {};
}

// No x or y is sent, so the window keeps its position.
Result<void, std::string> WindowSession::resize(int width, int height) {
  TORVANE_TRY_VOID(request("POST", fmt::format("/session/{}/window/rect", session_),
                           fmt::format(R"({{"width":{},"height":{}}})", width, height)));
  return {};
}

// Coordinates count from the viewport's top left corner, and a duration of 0 makes the pointer
// jump there in one step.
Result<void, std::string> WindowSession::move_pointer(int x, int y) {
  const std::string actions = fmt::format(
      R"({{"actions":[{{"type":"pointer","id":"mouse","parameters":{{"pointerType":"mouse"}},"actions":[)"
      R"({{"type":"pointerMove","duration":0,"origin":"viewport","x":{},"y":{}}}]}}]}})",
      x, y);
  TORVANE_TRY_VOID(request("POST", fmt::format("/session/{}/actions", session_), actions));
  return {};
}

Result<void, std::string> WindowSession::right_click(std::string_view selector) {
  TORVANE_TRY(const json::Value element,
              request("POST", fmt::format("/session/{}/element", session_),
                      fmt::format(R"({{"using":"css selector","value":{}}})", json_text(selector))));
  // The fixed member name under which the WebDriver standard returns an element's reference; the
  // pointer origin below must use the same one.
  const json::Value* id = element.find("element-6066-11e4-a52e-4f735466cecf");
  if (!id || !id->as_string()) return fail(fmt::format("no element {}", selector));
  // With the element as origin, offset 0,0 is its centre. Button 2 is the right one.
  const std::string actions = fmt::format(
      R"({{"actions":[{{"type":"pointer","id":"mouse","parameters":{{"pointerType":"mouse"}},"actions":[)"
      R"({{"type":"pointerMove","duration":0,"origin":{{"element-6066-11e4-a52e-4f735466cecf":{0}}},"x":0,"y":0}},)"
      R"({{"type":"pointerDown","button":2}},{{"type":"pointerUp","button":2}}]}}]}})",
      json_text(*id->as_string()));
  TORVANE_TRY_VOID(request("POST", fmt::format("/session/{}/actions", session_), actions));
  return {};
}

// The answer is ignored, as the launcher's end is what counts. Returns its raw wait status, or -1
// if it is still running after a minute.
int WindowSession::close_window() {
  (void)request("DELETE", fmt::format("/session/{}/window", session_), "");
  return launcher_->wait_for_exit(60s);
}

}  // namespace torvane::shell::test
