// The real window under Xvfb, driven through WebDriver: the page from our
// scheme, calls through the bridge, the page's policy and navigation, the
// window's size and zoom, a screenshot, and the process's start and end.

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "torvane/backend/play/running_record.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/shell/testing/window_session.hpp"
#include "torvane/sys/child_process.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::json {
// A failed comparison shows the values as JSON rather than as their bytes.
inline void PrintTo(const Value& value, std::ostream* out) { *out << to_json(value); }
}  // namespace torvane::json

namespace torvane::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string text(const json::Value& value) { return value.as_string() ? *value.as_string() : "<not a string>"; }

// A box in the window's pixels (the page's CSS pixels at scale 1).
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The box that `script` returns as "x y width height", or none when it
// returns anything else.
std::optional<Box> box_from(test::WindowSession& window, std::string_view script) {
  auto answer = window.execute(script);
  Box box;
  if (!answer || !answer->as_string() ||
      std::sscanf(answer->as_string()->c_str(), "%d %d %d %d", &box.x, &box.y, &box.width, &box.height) != 4 ||
      box.width <= 0 || box.height <= 0) {
    return std::nullopt;
  }
  return box;
}

// The box of the first element `selector` matches, less `inset` on each side.
std::optional<Box> box_of(test::WindowSession& window, std::string_view selector, int inset) {
  return box_from(window, fmt::format("const element = document.querySelector({0});"
                                      "if (!element) return '';"
                                      "const box = element.getBoundingClientRect();"
                                      "return [box.left + {1}, box.top + {1}, box.width - 2 * {1}, box.height - 2 * {1}]"
                                      "  .map(Math.round).join(' ');",
                                      json::to_json(std::string(selector)), inset));
}

using Image = std::unique_ptr<GdkPixbuf, void (*)(gpointer)>;

// Kept for a person to look at: written beside and renamed into place, so
// that runs of this test at once in one build tree never see each other's
// half-written files.
void keep_screenshot(const fs::path& file, std::string_view png) {
  const fs::path part = file.string() + fmt::format(".{}.part", ::getpid());
  testkit::write_file(part, png);
  fs::rename(part, file);
}

// The image of a PNG; null (and a failure) when it is none.
Image decoded(std::string_view png) {
  Image none(nullptr, g_object_unref);
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  g_autoptr(GError) error = nullptr;
  if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    ADD_FAILURE() << error->message;
    return none;
  }
  return Image(GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader))), g_object_unref);
}

// The window's screenshot, kept as `file`; null (and a failure) when none came.
Image screenshot(test::WindowSession& window, const fs::path& file) {
  auto png = window.screenshot();
  if (!png) {
    ADD_FAILURE() << png.error();
    return Image(nullptr, g_object_unref);
  }
  keep_screenshot(file, *png);
  return decoded(*png);
}

struct Colour {
  int red = 0;
  int green = 0;
  int blue = 0;
};

// 0 black, 255 white.
int luma(const Colour& colour) { return (2126 * colour.red + 7152 * colour.green + 722 * colour.blue) / 10000; }

// The contrast ratio of two colours, 1 to 21, as the accessibility
// guidelines define it.
double contrast(const Colour& one, const Colour& other) {
  const auto luminance = [](const Colour& colour) {
    const auto linear = [](int channel) {
      const double value = channel / 255.0;
      return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
  };
  const double first = luminance(one);
  const double second = luminance(other);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

std::vector<Colour> pixels_in(const GdkPixbuf* image, const Box& box) {
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  std::vector<Colour> inside;
  for (int y = std::max(box.y, 0); y < std::min(box.y + box.height, gdk_pixbuf_get_height(image)); ++y) {
    for (int x = std::max(box.x, 0); x < std::min(box.x + box.width, gdk_pixbuf_get_width(image)); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      inside.push_back({p[0], p[1], p[2]});
    }
  }
  return inside;
}

// The pixel of median luma inside `box`: a face's colour, whatever text or
// mark covers a smaller part of it.
Colour face_colour(const GdkPixbuf* image, const Box& box) {
  std::vector<Colour> inside = pixels_in(image, box);
  if (inside.empty()) return {-255, -255, -255};
  const auto middle = inside.begin() + inside.size() / 2;
  std::nth_element(inside.begin(), middle, inside.end(),
                   [](const Colour& one, const Colour& other) { return luma(one) < luma(other); });
  return *middle;
}

// The colour of the text on a face inside `box`: the pixel farthest in luma
// from the face, which the stem of a glyph covers whole.
Colour text_colour(const GdkPixbuf* image, const Box& box) {
  const int face = luma(face_colour(image, box));
  const std::vector<Colour> inside = pixels_in(image, box);
  if (inside.empty()) return {-255, -255, -255};
  return *std::max_element(inside.begin(), inside.end(), [face](const Colour& one, const Colour& other) {
    return std::abs(luma(one) - face) < std::abs(luma(other) - face);
  });
}

// Clicks the first element of `selector` whose text starts with `label`.
bool click(test::WindowSession& window, std::string_view selector, std::string_view label) {
  auto clicked = window.execute(fmt::format(
      "const element = [...document.querySelectorAll({})].find(node => node.textContent.trim().startsWith({}));"
      "if (element) element.click();"
      "return Boolean(element);",
      json::to_json(std::string(selector)), json::to_json(std::string(label))));
  return clicked && clicked->as_bool() && *clicked->as_bool();
}

// Until the page has finished its transitions and painted what it shows in
// its own font.
bool wait_for_paint(test::WindowSession& window) {
  if (!window.wait_until("document.getAnimations().every(animation => animation.playState !== 'running' ||"
                         " animation.effect.getComputedTiming().iterations === Infinity)")) {
    return false;
  }
  auto painted = window.execute_async(
      "const done = arguments[0];"
      "document.fonts.load('16px \"Schibsted Grotesk\"').then(() =>"
      "  requestAnimationFrame(() => requestAnimationFrame(() => done(true))));");
  return painted.has_value();
}

constexpr auto CHECK_DELAY = 8s;

class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_ = new catalogue_server::test::ServedCatalogue();
    ASSERT_TRUE(served_->start());
    served_->add_game("alpha", "public", "Alpha");
    // The launcher's first catalogue check takes a while, so that its
    // outcome reaches the page as an event, after the page has subscribed.
    served_->server().faults().push(catalogue_server::Route::GameList, catalogue_server::Fault::wait(CHECK_DELAY));
    home_ = new testkit::TempFolder();
    auto started = test::WindowSession::start({served_->base_url(), home_->path(),
                                               {"TORVANE_TEST_FOLDER=" + chosen_folder(),
                                                "TORVANE_TEST_OPENED=" + opened_log().string()}});
    ASSERT_TRUE(started) << started.error();
    session_ = started->release();
    ASSERT_TRUE(session_->wait_until("document.querySelector('#app') && document.querySelector('#app').childElementCount > 0"))
        << session_->launcher_output();
  }

  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
    delete home_;
    delete served_;
  }

  void SetUp() override { ASSERT_NE(session_, nullptr) << "the window did not come up"; }

  void TearDown() override {
    if (HasFailure() && session_) std::cerr << "launcher output:\n" << session_->launcher_output() << "\n";
  }

  test::WindowSession& window() { return *session_; }
  // What the test's dialogs answer, and where its opener writes.
  static std::string chosen_folder() { return (home_->path() / "Chosen Folder").string(); }
  static fs::path opened_log() { return home_->path() / "opened.txt"; }

  // Resolves with {value} or {error, type} of the call.
  json::Value invoke(std::string_view command, std::string_view args = "{}") {
    auto answer = window().execute_async(fmt::format(
        "const done = arguments[0];"
        "window.__TORVANE_BRIDGE__.invoke({}, {}).then(value => done({{value}}),"
        "  error => done({{error, type: typeof error}}));",
        json::to_json(std::string(command)), args));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : json::Value();
  }

  static inline catalogue_server::test::ServedCatalogue* served_ = nullptr;
  static inline testkit::TempFolder* home_ = nullptr;
  static inline test::WindowSession* session_ = nullptr;
};

TEST_F(Window, ThePageComesFromOurSchemeInItsOwnFont) {
  auto url = window().current_url();
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "torvane://app/index.html");
  auto title = window().execute("return document.title;");
  ASSERT_TRUE(title);
  EXPECT_EQ(text(*title), "Torvane");
  auto font = window().execute_async(
      "const done = arguments[0];"
      "document.fonts.load('16px \"Schibsted Grotesk\"').then(faces => done(faces.length > 0), () => done(false));");
  ASSERT_TRUE(font) << font.error();
  EXPECT_EQ(*font, json::Value(true));
}

TEST_F(Window, SnapshotsArriveAsEvents) {
  auto answer = window().execute_async(R"js(
    const done = arguments[0];
    const bridge = window.__TORVANE_BRIDGE__;
    const events = [];
    const settle = () => {
      const withGames = events.find(e => e.payload.games.length > 0);
      if (withGames) done({ event: withGames.event, id: withGames.id, games: withGames.payload.games.map(g => g.slug) });
    };
    bridge.listen('snapshot', e => { events.push(e); settle(); }).then(id => {
      window.__subscription = id;
      return bridge.invoke('get_snapshot', {});
    }).then(now => {
      if (now.games.length > 0 && events.length === 0) done({ late: true });
    });
  )js");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->find("late"), nullptr) << "the first check ended before the test subscribed";
  EXPECT_EQ(text(*answer->find("event")), "snapshot");
  EXPECT_EQ(*answer->find("games"), json::Value(json::Value::Array{"alpha"}));
  auto subscription = window().execute("return window.__subscription;");
  ASSERT_TRUE(subscription);
  EXPECT_EQ(*answer->find("id"), *subscription);
  // The page's own subscription shows it.
  EXPECT_TRUE(window().wait_until("document.querySelector('nav').textContent.includes('Alpha')"));
}

TEST_F(Window, OneCallResolvesAndAnotherRejectsWithPlainText) {
  const json::Value snapshot = invoke("get_snapshot");
  const json::Value* value = snapshot.find("value");
  ASSERT_NE(value, nullptr);
  ASSERT_NE(value->find("version"), nullptr);
  EXPECT_EQ(text(*value->find("version")), "0.1.4");
  // The self-update task has run: without an address it is off.
  ASSERT_NE(value->find("launcher_update"), nullptr);
  EXPECT_EQ(text(*value->find("launcher_update")->find("phase")), "disabled");

  const json::Value unknown = invoke("no_such_command");
  EXPECT_EQ(text(*unknown.find("type")), "string");
  EXPECT_EQ(text(*unknown.find("error")), "Command no_such_command not found");

  const json::Value refused = invoke("window:set_title", R"({"value":"Changed"})");
  EXPECT_EQ(text(*refused.find("error")), "Command window:set_title not allowed by ACL");
  EXPECT_EQ(text(*invoke("dialog:open").find("error")), "Command dialog:open not allowed by ACL");
}

// The commands' dialogs answer on the main loop, and what they open goes to
// the shell's opener; the test's fakes stand in for the system's.
TEST_F(Window, CommandsReachTheDialogsAndTheOpener) {
  const json::Value picked = invoke("pick_folder");
  ASSERT_NE(picked.find("value"), nullptr) << text(*picked.find("error"));
  EXPECT_EQ(text(*picked.find("value")), chosen_folder());

  const json::Value opened = invoke("open_url", R"({"url":"https://example.com/news"})");
  ASSERT_NE(opened.find("value"), nullptr) << text(*opened.find("error"));
  EXPECT_TRUE(opened.find("value")->is_null());
  const json::Value refused = invoke("open_url", R"({"url":"file:///etc/passwd"})");
  EXPECT_EQ(text(*refused.find("error")), "Only web addresses can be opened.");
  EXPECT_EQ(testkit::read_file(opened_log()), "https://example.com/news\n");
}

TEST_F(Window, CallsWithoutTheKeyAreHeldAndTheOldestLetGo) {
  // Posted past the bridge: no key. The first stays pending until sixteen
  // more are held; then it is let go, however long a loaded machine takes.
  auto answer = window().execute_async(R"js(
    const done = arguments[0];
    const post = () => window.webkit.messageHandlers.torvane.postMessage(
        JSON.stringify({ cmd: 'get_snapshot', args: {} }));
    let first = 'pending';
    post().then(value => { first = 'resolved ' + typeof value; });
    setTimeout(() => {
      const before = first;
      for (let i = 0; i < 16; i++) post();
      const settled = () => first === 'pending' ? setTimeout(settled, 20) : done([before, first]);
      settled();
    }, 500);
  )js");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json::Value(json::Value::Array{"pending", "resolved undefined"}));
  EXPECT_NE(window().launcher_output().find("did not carry the bridge key"), std::string::npos);
}

TEST_F(Window, TheBridgeCannotBeReplacedAndShowsNoKey) {
  auto answer = window().execute(R"js(
    const bridge = window.__TORVANE_BRIDGE__;
    try { window.__TORVANE_BRIDGE__ = null; } catch (e) {}
    try { delete window.__TORVANE_BRIDGE__; } catch (e) {}
    return [window.__TORVANE_BRIDGE__ === bridge, Object.isFrozen(bridge),
            Object.keys(bridge).sort().join(','),
            Object.values(bridge).some(f => /[0-9a-f]{64}/.test(String(f)))];
  )js");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json::Value(json::Value::Array{true, true, "deliver,invoke,listen,unlisten", false}));
}

// The page may define toJSON on every object: no function of the page ever
// sees the key of a call, and a frame inside the page gets no bridge.
TEST_F(Window, NothingThePageDefinesSeesTheKey) {
  auto answer = window().execute_async(R"js(
    const done = arguments[0];
    const seen = [];
    Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, writable: true,
      value: function () { if (typeof this.key === 'string') seen.push(this.key); return this; } });
    const restore = () => { delete Object.prototype.toJSON; };
    window.__TORVANE_BRIDGE__.invoke('get_snapshot', {}).then(snapshot => {
      restore();
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const framed = frame.contentWindow.__TORVANE_BRIDGE__ !== undefined;
      frame.remove();
      done([typeof snapshot.version, seen.length, framed]);
    }, error => { restore(); done(String(error)); });
  )js");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json::Value(json::Value::Array{"string", 0, false}));
}

// A call with the key is answered whatever its arguments; those the shell
// cannot read are refused with the reason.
TEST_F(Window, ACallWhoseArgumentsCannotBeReadIsRefused) {
  auto answer = window().execute_async(R"js(
    const done = arguments[0];
    const nested = depth => { let v = 1; for (let i = 0; i < depth; i++) v = [v]; return v; };
    const outcome = args => window.__TORVANE_BRIDGE__.invoke('get_snapshot', args).then(
        value => typeof value.version, error => String(error).split(':')[0]);
    Promise.all([nested(127), nested(128), { name: 'a\ud800b' }].map(outcome)).then(done);
  )js");
  ASSERT_TRUE(answer) << answer.error();
  const std::string refused = "invalid args for command `get_snapshot`";
  EXPECT_EQ(*answer, json::Value(json::Value::Array{"string", refused, refused}));
}

// What the web view cannot copy (a proxy, such as the page's own state, a
// function, a symbol) is refused at once with the reason, never left
// unanswered.
TEST_F(Window, ACallWhoseArgumentsCannotBeCopiedIsRefusedAtOnce) {
  auto answer = window().execute_async(R"js(
    const done = arguments[0];
    const cases = [
      { settings: new Proxy({ auto_download: false }, {}) },
      { settings: { libraries: new Proxy(['/games'], {}) } },
      { pick: () => 1 },
      { slug: Symbol('g') },
    ];
    const outcome = args => Promise.race([
      window.__TORVANE_BRIDGE__.invoke('get_snapshot', args).then(() => 'answered', error => String(error)),
      new Promise(resolve => setTimeout(() => resolve('no answer'), 4000)),
    ]);
    Promise.all(cases.map(outcome)).then(done);
  )js");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_NE(answer->as_array(), nullptr);
  ASSERT_EQ(answer->as_array()->size(), 4u);
  const std::string refused = "invalid args for command `get_snapshot`: ";
  for (const json::Value& outcome : *answer->as_array()) {
    EXPECT_TRUE(text(outcome).starts_with(refused) && text(outcome).size() > refused.size()) << text(outcome);
  }
}

// Every answer of our scheme carries the policy: a missing page shown in a
// frame of ours runs no script of the page's making either.
TEST_F(Window, APageThatIsNotThereRunsNoScriptEither) {
  auto answer = window().execute_async(R"js(
    const done = arguments[0];
    const frame = document.createElement('iframe');
    frame.onload = () => {
      let ran;
      try { ran = frame.contentWindow.eval('"eval ran"'); } catch (error) { ran = error.name; }
      frame.remove();
      done(ran);
    };
    frame.src = '/no-such-page.html';
    document.body.appendChild(frame);
  )js");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(text(*answer), "EvalError");
}

TEST_F(Window, ThePolicyBlocksRequestsToOtherOrigins) {
  const std::string base = served_->base_url();
  auto answer = window().execute_async(fmt::format(R"js(
    const done = arguments[0];
    const violations = [];
    // Only this test's own requests count: on a loaded machine the report of
    // the frame's eval in the test before may arrive only now.
    document.addEventListener('securitypolicyviolation', e => {{
      if (e.blockedURI.startsWith('{0}/')) violations.push(e.effectiveDirective);
    }});
    const image = new Image();
    image.src = '{0}/page-image.png';
    // Both reports arrive in their own time on a loaded machine, and a
    // blocked load may be reported more than once.
    const directives = () => [...new Set(violations)].sort();
    const reported = () => directives().length >= 2 ? done(['blocked', directives()]) : setTimeout(reported, 20);
    fetch('{0}/page-fetch').then(() => done(['fetched', violations]), reported);
  )js", base));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json::Value(json::Value::Array{"blocked", json::Value::Array{"connect-src", "img-src"}}));
  for (const auto& request : served_->server().log().all()) {
    EXPECT_EQ(request.target.find("/page-"), std::string::npos) << request.target;
  }
}

TEST_F(Window, ThePageCannotNavigateAwayOrOpenWindows) {
  ASSERT_TRUE(window().execute("window.__stayed = 'yes'; return true;"));
  ASSERT_TRUE(window().execute("location.href = 'https://example.com/'; return true;"));
  auto opened = window().execute(R"js(
    const link = document.createElement('a');
    link.href = 'http://127.0.0.1:9/away';
    document.body.appendChild(link);
    link.click();
    link.remove();
    return window.open('https://example.com/', '_blank') === null;
  )js");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, json::Value(true));
  std::this_thread::sleep_for(1s);
  auto url = window().current_url();
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "torvane://app/index.html");
  auto stayed = window().execute("return window.__stayed;");
  ASSERT_TRUE(stayed) << stayed.error();
  EXPECT_EQ(text(*stayed), "yes");
}

TEST_F(Window, TheClientAreaIs1120By720AndZoomKeysLeaveItAlone) {
  const std::string_view measure = "return [innerWidth, innerHeight, devicePixelRatio, visualViewport.scale];";
  auto before = window().execute(measure);
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, json::Value(json::Value::Array{1120, 720, 1, 1}));
  for (std::string_view key : {"=", "+", "-", "0"}) ASSERT_TRUE(window().press_with_control(key));
  auto after = window().execute(measure);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, *before);
}

TEST_F(Window, TheClientAreaShrinksTo820By560AndNoFurtherAndGrowsFreely) {
  struct Case {
    int asked_width, asked_height, width, height;
  };
  for (const Case& c : {Case{400, 300, 820, 560}, Case{900, 600, 900, 600}, Case{1260, 790, 1260, 790}}) {
    ASSERT_TRUE(window().resize(c.asked_width, c.asked_height));
    EXPECT_TRUE(window().wait_until(
        fmt::format("innerWidth === {} && innerHeight === {}", c.width, c.height), 5s))
        << c.asked_width << "x" << c.asked_height << " gave "
        << json::to_json(window().execute("return [innerWidth, innerHeight];").value_or(json::Value()));
  }
  ASSERT_TRUE(window().resize(1120, 720));
  EXPECT_TRUE(window().wait_until("innerWidth === 1120 && innerHeight === 720", 5s));
}

TEST_F(Window, OnlyTheWebViewsOwnMenuIsSuppressed) {
  ASSERT_TRUE(window().execute(
      "window.__menus = 0; document.addEventListener('contextmenu', () => window.__menus++); return true;"));
  auto clicked = window().right_click("#app");
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_TRUE(window().wait_until("window.__menus === 1", 5s));
}

// The web process's children of the launcher (the sandbox starts it).
std::vector<pid_t> web_processes(pid_t launcher) {
  std::vector<std::pair<pid_t, pid_t>> parents;
  std::map<pid_t, std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testkit::read_file(entry.path() / "stat");
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    names[pid] = stat.substr(open + 1, close - open - 1);
    parents.emplace_back(pid, std::atoi(stat.c_str() + close + 4));
  }
  std::vector<pid_t> tree{launcher};
  std::vector<pid_t> found;
  for (std::size_t at = 0; at < tree.size(); ++at) {
    for (const auto& [pid, parent] : parents) {
      if (parent != tree[at]) continue;
      tree.push_back(pid);
      if (names[pid].starts_with("WebKitWebProces")) found.push_back(pid);
    }
  }
  return found;
}

TEST_F(Window, AfterTheWebProcessEndsThePageComesBackAndIsAnswered) {
  ASSERT_TRUE(window().execute("window.__before = true; return true;"));
  const std::vector<pid_t> processes = web_processes(window().launcher_pid());
  ASSERT_FALSE(processes.empty());
  for (pid_t pid : processes) ::kill(pid, SIGKILL);
  // The driver gives up its session with the page; a new one finds the page again.
  std::this_thread::sleep_for(500ms);
  auto reopened = window().open_session();
  ASSERT_TRUE(reopened) << reopened.error();
  ASSERT_TRUE(window().wait_until("!window.__before && document.querySelector('#app') &&"
                                  " document.querySelector('#app').childElementCount > 0",
                                  60s));
  const json::Value snapshot = invoke("get_snapshot");
  ASSERT_NE(snapshot.find("value"), nullptr) << session_->launcher_output();
  EXPECT_NE(snapshot.find("value")->find("version"), nullptr);
}

TEST_F(Window, AScreenshotShowsThePage) {
  // The page as a user sees it once it shows its snapshot in its own font
  // and has painted that (after a reload it draws its frame first).
  ASSERT_TRUE(window().wait_until("document.querySelector('nav').textContent.includes('Alpha')"));
  ASSERT_TRUE(wait_for_paint(window()));
  auto png = window().screenshot();
  ASSERT_TRUE(png) << png.error();
  const fs::path shots = TORVANE_SHELL_SHOTS;
  fs::create_directories(shots);
  keep_screenshot(shots / "window.png", *png);
  const Image shown = decoded(*png);
  ASSERT_NE(shown, nullptr);
  GdkPixbuf* image = shown.get();
  EXPECT_EQ(gdk_pixbuf_get_width(image), 1120);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 720);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  std::set<std::uint32_t> colours;
  for (int y = 0; y < gdk_pixbuf_get_height(image); y += 2) {
    for (int x = 0; x < gdk_pixbuf_get_width(image); x += 2) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
    }
  }
  // Text in its font gives many shades; a blank or one-colour view gives one.
  EXPECT_GT(colours.size(), 16u);
}

TEST_F(Window, ASecondLauncherOnTheSameDataFolderSaysSoAndEnds) {
  test::ChildProgram second(TORVANE_TEST_WINDOW_PROGRAM, {},
                            {"XDG_DATA_HOME=" + home_->path().string(), "TORVANE_API=" + served_->base_url(),
                             "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "NO_AT_BRIDGE=1",
                             "TORVANE_LAUNCHER_UPDATE_URL="},
                            home_->path() / "second.log");
  const int status = second.wait_for_exit(60s);
  ASSERT_TRUE(WIFEXITED(status)) << status << second.output();
  EXPECT_EQ(WEXITSTATUS(status), 1) << second.output();
  EXPECT_NE(second.output().find("Torvane is already running with the data folder"), std::string::npos)
      << second.output();
}

TEST_F(Window, ClosingTheWindowEndsTheLauncherHavingWrittenNothing) {
  const int status = window().close_window();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const fs::path data = home_->path() / "app.torvane.launcher";
  EXPECT_FALSE(fs::exists(data / "settings.json"));
  EXPECT_FALSE(fs::exists(data / "session.json"));
  EXPECT_FALSE(fs::exists(data / "library"));
}

// Whether someone owns `name` on the bus at `address`.
bool name_has_owner(const std::string& address, const char* name) {
  g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return false;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  return owned;
}

// A session bus of the test's own; its address once it listens.
std::string start_bus(std::unique_ptr<test::ChildProgram>& bus, const fs::path& folder) {
  bus = std::make_unique<test::ChildProgram>("/usr/bin/dbus-daemon",
                                             std::vector<std::string>{"--session", "--nofork", "--print-address=1"},
                                             std::vector<std::string>{}, folder / "bus.log");
  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(10ms);
    const std::string printed = bus->output();
    if (printed.find('\n') != std::string::npos) return printed.substr(0, printed.find('\n'));
  }
  return {};
}

// On a session bus the program is one application: a second start hands
// over to the first and ends before it sets anything up.
TEST(WindowStart, ASecondStartInTheSameSessionGoesToTheFirstWindow) {
  const testkit::TempFolder home;
  std::unique_ptr<test::ChildProgram> bus;
  const std::string address = start_bus(bus, home.path());
  ASSERT_FALSE(address.empty()) << bus->output();
  const std::vector<std::string> session{"DBUS_SESSION_BUS_ADDRESS=" + address, "NO_AT_BRIDGE=1",
                                         "TORVANE_API=http://127.0.0.1:9", "TORVANE_LAUNCHER_UPDATE_URL="};

  test::ChildProgram first(TORVANE_PROGRAM, {}, [&] {
    auto environment = session;
    environment.push_back("XDG_DATA_HOME=" + (home / "first").string());
    return environment;
  }(), home / "first.log");
  bool registered = false;
  for (int i = 0; i < 600 && !registered && first.running(); ++i) {
    std::this_thread::sleep_for(50ms);
    registered = name_has_owner(address, "app.torvane.launcher");
  }
  ASSERT_TRUE(registered) << first.output();

  // Another data folder, so that only the session can send it away.
  test::ChildProgram second(TORVANE_PROGRAM, {}, [&] {
    auto environment = session;
    environment.push_back("XDG_DATA_HOME=" + (home / "second").string());
    return environment;
  }(), home / "second.log");
  const int status = second.wait_for_exit(60s);
  ASSERT_TRUE(WIFEXITED(status)) << status << second.output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << second.output();
  EXPECT_FALSE(fs::exists(home / "second" / "app.torvane.launcher"));
  EXPECT_TRUE(first.running()) << first.output();
}

// The desktop's portal as far as the launcher meets it: Settings, answering
// color-scheme with a value the test sets, and the proxy resolver, which
// GIO asks once a portal is there. On a thread and main context of its own.
class FakePortal {
 public:
  FakePortal(const std::string& address, std::uint32_t scheme) : scheme_(scheme) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, 30s, [this] { return owned_; });
  }
  ~FakePortal() {
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }

  // Changes the preference and says so, as the portal does.
  void change(std::uint32_t scheme) {
    scheme_ = scheme;
    g_main_context_invoke(context_, [](gpointer self) -> gboolean {
      auto* portal = static_cast<FakePortal*>(self);
      g_dbus_connection_emit_signal(portal->bus_, nullptr, PATH, INTERFACE, "SettingChanged",
                                    g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                  g_variant_new_uint32(portal->scheme_)),
                                    nullptr);
      return G_SOURCE_REMOVE;
    }, this);
  }

 private:
  static constexpr const char* PATH = "/org/freedesktop/portal/desktop";
  static constexpr const char* INTERFACE = "org.freedesktop.portal.Settings";

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    if (std::string_view(method) == "Lookup") {
      const char* direct[] = {"direct://", nullptr};
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", direct));
    }
    const char* name_space = nullptr;
    const char* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    if (std::string_view(name_space) != "org.freedesktop.appearance" || std::string_view(key) != "color-scheme") {
      return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "none");
    }
    GVariant* value = g_variant_new_uint32(static_cast<FakePortal*>(self)->scheme_);
    if (std::string_view(method) == "Read") value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  void serve(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "</interface><interface name='org.freedesktop.portal.ProxyResolver'>"
        "<method name='Lookup'><arg type='s' direction='in'/><arg type='as' direction='out'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable VTABLE{on_call, nullptr, nullptr, {}};
    if (bus_) {
      for (GDBusInterfaceInfo** interface = node->interfaces; *interface; ++interface) {
        g_dbus_connection_register_object(bus_, PATH, *interface, &VTABLE, this, nullptr, nullptr);
      }
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
          nullptr, nullptr);
      std::lock_guard lock(mutex_);
      owned_ = reply != nullptr;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    if (bus_) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::atomic<std::uint32_t> scheme_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool owned_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
};

// The launcher's window on a session bus of the test's own, whose portal
// prefers `scheme` until the test changes it; GTK's own settings are read
// from the home folder's config.
struct WindowOnPortal {
  std::unique_ptr<test::ChildProgram> bus;
  std::unique_ptr<FakePortal> portal;
  std::unique_ptr<test::WindowSession> window;

  ::testing::AssertionResult start(const std::string& api, const fs::path& home, std::uint32_t scheme) {
    const std::string address = start_bus(bus, home);
    if (address.empty()) return ::testing::AssertionFailure() << "no session bus: " << bus->output();
    portal = std::make_unique<FakePortal>(address, scheme);
    if (!portal->owned()) return ::testing::AssertionFailure() << "the portal did not get its name";
    auto started = test::WindowSession::start(
        {api, home, {"DBUS_SESSION_BUS_ADDRESS=" + address, "XDG_CONFIG_HOME=" + (home / "config").string()}});
    if (!started) return ::testing::AssertionFailure() << started.error();
    window = std::move(*started);
    return ::testing::AssertionSuccess();
  }
};

// The user's GTK settings prefer dark; the portal's preference wins while it
// has one, and without one GTK's own setting holds.
TEST(WindowAppearance, ThePageFollowsTheDesktopsColourScheme) {
  const testkit::TempFolder home;
  testkit::write_file(home / "config" / "gtk-3.0" / "settings.ini",
                      "[Settings]\ngtk-application-prefer-dark-theme=1\n");
  WindowOnPortal desktop;
  ASSERT_TRUE(desktop.start("http://127.0.0.1:9", home.path(), 2));
  test::WindowSession& window = *desktop.window;
  FakePortal& portal = *desktop.portal;
  const std::string dark = "matchMedia('(prefers-color-scheme: dark)').matches";
  const std::string light = "!" + dark;
  EXPECT_TRUE(window.wait_until(light)) << window.launcher_output();
  portal.change(0);
  EXPECT_TRUE(window.wait_until(dark)) << window.launcher_output();
  portal.change(2);
  EXPECT_TRUE(window.wait_until(light)) << window.launcher_output();
  portal.change(1);
  EXPECT_TRUE(window.wait_until(dark)) << window.launcher_output();
  EXPECT_EQ(WEXITSTATUS(window.close_window()), 0);
}

// Every kind of control the page shows, in the real window under each of
// the desktop's preferences: each face is dark in the dark scheme and light
// in the light one, whether the page or the web view draws it.
TEST(WindowAppearance, EveryControlTakesTheSchemesShade) {
  catalogue_server::test::ServedCatalogue served;
  ASSERT_TRUE(served.start());
  served.add_game("alpha", "public", "Alpha");
  catalogue_server::test::PublishOptions builds;
  // Two builds, so that the game's page offers a choice of platform.
  builds.platforms = {std::string(core::NATIVE_PLATFORM), "windows-x86_64"};
  served.publish("alpha", "1.0.0", {{"start.sh", "#!/bin/sh\n"}}, builds);

  const testkit::TempFolder home;
  // The default library and a second one: the install dialog then shows an
  // unticked radio button that can be ticked.
  testkit::write_file(home / "app.torvane.launcher" / "library" / "library.json",
                      R"({"format":1,"id":"0123456789abcdef"})");
  fs::create_directories(home / "second library");
  WindowOnPortal desktop;
  ASSERT_TRUE(desktop.start(served.base_url(), home.path(), 2));
  test::WindowSession& window = *desktop.window;
  ASSERT_TRUE(window.wait_until("document.querySelector('nav ul .row')?.textContent.includes('Alpha')", 60s))
      << window.launcher_output();
  auto added = window.execute_async(fmt::format(
      "const done = arguments[0];"
      "window.__TORVANE_BRIDGE__.invoke('add_library', {{path: {}}}).then(() => done(''), error => done(String(error)));",
      json::to_json((home / "second library").string())));
  ASSERT_TRUE(added && added->as_string() && added->as_string()->empty())
      << (added ? json::to_json(*added) : added.error());

  const fs::path shots = fs::path(TORVANE_SHELL_SHOTS) / "appearance";
  fs::create_directories(shots);
  struct Scheme {
    std::string name;
    std::uint32_t portal;
  };
  for (const Scheme& scheme : {Scheme{"light", 2}, Scheme{"dark", 1}}) {
    SCOPED_TRACE(scheme.name);
    const bool dark = scheme.name == "dark";
    desktop.portal->change(scheme.portal);
    ASSERT_TRUE(window.wait_until(fmt::format("{}matchMedia('(prefers-color-scheme: dark)').matches", dark ? "" : "!")))
        << window.launcher_output();
    const auto expect_shade = [&](const GdkPixbuf* image, const Box& box, const std::string& what) {
      const int shade = luma(face_colour(image, box));
      if (dark) {
        EXPECT_LT(shade, 96) << what;
      } else {
        EXPECT_GT(shade, 176) << what;
      }
    };
    // The faces of `controls` (selector, pixels in from the edge) on one screen.
    const auto expect_faces = [&](const std::string& screen, const std::vector<std::pair<std::string, int>>& controls) {
      ASSERT_TRUE(wait_for_paint(window));
      const Image image = screenshot(window, shots / fmt::format("{}-{}.png", screen, scheme.name));
      ASSERT_TRUE(image);
      for (const auto& [selector, inset] : controls) {
        const std::optional<Box> box = box_of(window, selector, inset);
        ASSERT_TRUE(box) << selector << " on " << screen;
        expect_shade(image.get(), *box, selector + " on " + screen);
      }
    };

    ASSERT_TRUE(click(window, "nav ul .row", "Alpha"));
    ASSERT_TRUE(window.wait_until("document.querySelector('main select')"));
    expect_faces("game", {{"main select", 2}, {"nav input[type=search]", 2}});

    ASSERT_TRUE(click(window, "main button", "Install"));
    ASSERT_TRUE(window.wait_until("document.querySelector('dialog input[type=radio]:enabled:not(:checked)')"));
    expect_faces("install", {{"dialog input[type=radio]:not(:checked)", 3}});
    ASSERT_TRUE(click(window, "dialog button", "Cancel"));
    ASSERT_TRUE(window.wait_until("!document.querySelector('dialog[open]')"));

    ASSERT_TRUE(click(window, "nav .row", "Settings"));
    ASSERT_TRUE(window.wait_until("document.querySelector('main input[type=checkbox]')"));
    // Ticked by default: untick it, unsaved, as a user would.
    ASSERT_TRUE(window.execute("const box = document.querySelector('main input[type=checkbox]');"
                               "if (box.checked) box.click(); return true;"));
    expect_faces("settings", {{"main input[type=checkbox]:not(:checked)", 3}, {"main input.input", 2}});

    // The slider's thumb wears the scheme's accent, as the filled part of its
    // track does: the web view's own thumb is light grey in either scheme.
    const std::string slider = "const range = document.querySelector('main input[type=range]');"
                               "const box = range.getBoundingClientRect();"
                               "const middle = box.top + box.height / 2;";
    const std::optional<Box> thumb = box_from(
        window, slider + "const at = (range.value - range.min) / (range.max - range.min);"
                         "return [box.left + 6 + at * (box.width - 16), middle - 2, 4, 4].map(Math.round).join(' ');");
    const std::optional<Box> track = box_from(window, slider + "return [box.left + 2, middle - 1, 4, 2].map(Math.round).join(' ');");
    ASSERT_TRUE(thumb && track);
    const Image sliding = screenshot(window, shots / fmt::format("settings-slider-{}.png", scheme.name));
    ASSERT_TRUE(sliding);
    EXPECT_LT(std::abs(luma(face_colour(sliding.get(), *thumb)) - luma(face_colour(sliding.get(), *track))), 24)
        << "the slider's thumb against its filled track";

    // The scroll bar is WebKitGTK's overlay bar, 8 pixels wide and 6 in from
    // the edge, with its gutter shown while the pointer is over it: the part
    // of the gutter below the thumb, with the page at its top.
    const std::optional<Box> gutter = box_from(
        window,
        "const main = document.querySelector('main');"
        "main.scrollTop = 0;"
        "if (main.scrollHeight < main.clientHeight * 1.2) return '';"
        "const box = main.getBoundingClientRect();"
        "const thumb = main.clientHeight * main.clientHeight / main.scrollHeight;"
        "return [box.right - 12, box.top + thumb + 16, 4, box.height - thumb - 32].map(Math.round).join(' ');");
    ASSERT_TRUE(gutter) << "the settings page does not scroll";
    ASSERT_TRUE(wait_for_paint(window));
    const Box beside{gutter->x - 24, gutter->y, gutter->width, gutter->height};
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    Image image(nullptr, g_object_unref);
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < give_up) {
      // Each pass moves the pointer onto the bar anew, so that it shows again.
      ASSERT_TRUE(window.move_pointer(beside.x - 200, beside.y));
      ASSERT_TRUE(window.move_pointer(gutter->x + gutter->width / 2, gutter->y + gutter->height / 2));
      image = screenshot(window, shots / fmt::format("settings-scroll-bar-{}.png", scheme.name));
      ASSERT_TRUE(image);
      shown = std::abs(luma(face_colour(image.get(), *gutter)) - luma(face_colour(image.get(), beside))) > 8;
    }
    ASSERT_TRUE(shown) << "no scroll bar gutter came up";
    expect_shade(image.get(), *gutter, "the scroll bar's gutter on settings");
    ASSERT_TRUE(window.move_pointer(beside.x - 200, beside.y));

    // A placeholder reads clearly on its field and apart from typed text
    // (the server address, then emptied, unsaved).
    const std::optional<Box> field = box_of(window, "main input.input", 3);
    ASSERT_TRUE(field);
    const Colour typed = text_colour(image.get(), *field);
    ASSERT_TRUE(window.execute("const field = document.querySelector('main input.input');"
                               "field.value = ''; field.dispatchEvent(new Event('input')); return true;"));
    ASSERT_TRUE(wait_for_paint(window));
    const Image empty = screenshot(window, shots / fmt::format("settings-placeholder-{}.png", scheme.name));
    ASSERT_TRUE(empty);
    const Colour placeholder = text_colour(empty.get(), *field);
    EXPECT_GE(contrast(placeholder, face_colour(empty.get(), *field)), 4.5);
    EXPECT_GE(contrast(placeholder, typed), 2.0);
  }
  EXPECT_EQ(WEXITSTATUS(window.close_window()), 0);
}

// A game still running from an earlier start is adopted; closing the window
// ends the launcher without waiting for the game, which goes on running
// with its record left for the next start.
TEST(WindowStart, ClosingTheWindowLeavesAnAdoptedGameRunning) {
  const testkit::TempFolder home;
  const fs::path library = home / "library";
  testkit::write_file(library / "library.json", R"({"format":1,"id":"0123456789abcdef"})");
  const client::GameDirs dirs = *client::game_dirs(library, "g");
  testkit::write_file(dirs.install_json(), R"({"game":"g","channel":"stable"})");
  testkit::write_file(home / "app.torvane.launcher" / "settings.json",
                      fmt::format(R"({{"libraries":[{}]}})", json::to_json(library.string())));
  auto game = sys::start_process({{"/bin/sleep", "600"}, home.path(), {}});
  ASSERT_TRUE(game);
  const pid_t pid = static_cast<pid_t>(game->identity.pid);
  // Ended however the test ends: the game holds the test's output open.
  struct EndGame {
    sys::StartedProcess& game;
    pid_t pid;
    ~EndGame() {
      ::kill(pid, SIGKILL);
      while (!game.child.reap()) std::this_thread::sleep_for(10ms);
    }
  } end_game{*game, pid};
  const std::string record = backend::run_record_json({game->identity.pid, {game->identity}});
  testkit::write_file(dirs.running_json(), record);

  auto started = test::WindowSession::start({"http://127.0.0.1:9", home.path(), {}});
  ASSERT_TRUE(started) << started.error();
  test::WindowSession& window = **started;
  auto running = window.execute_async(R"js(
    const done = arguments[0];
    const poll = () => window.__TORVANE_BRIDGE__.invoke('get_snapshot', {}).then(snapshot => {
      const game = snapshot.games.find(g => g.slug === 'g');
      if (game && game.running) done(true); else setTimeout(poll, 100);
    }, error => done(String(error)));
    poll();
  )js");
  ASSERT_TRUE(running) << running.error() << window.launcher_output();
  EXPECT_EQ(*running, json::Value(true));

  const int status = window.close_window();
  ASSERT_TRUE(WIFEXITED(status)) << status << window.launcher_output();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(::kill(pid, 0), 0) << "the game ended with the launcher";
  EXPECT_EQ(testkit::read_file(dirs.running_json()), record);
}

TEST(WindowStart, AnUncreatableDataFolderEndsTheStartWithTheSetupFailure) {
  const testkit::TempFolder home;
  testkit::write_file(home / "not-a-folder", "");
  test::ChildProgram launcher(TORVANE_TEST_WINDOW_PROGRAM, {},
                              {"XDG_DATA_HOME=" + (home / "not-a-folder").string(),
                               "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "NO_AT_BRIDGE=1",
                               "TORVANE_LAUNCHER_UPDATE_URL="},
                              home / "launcher.log");
  const int status = launcher.wait_for_exit(60s);
  ASSERT_TRUE(WIFEXITED(status)) << status << launcher.output();
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_NE(launcher.output().find("Failed to setup app: error encountered during setup hook: "),
            std::string::npos)
      << launcher.output();
}

}  // namespace
}  // namespace torvane::shell
