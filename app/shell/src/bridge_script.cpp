#include "torvane/shell/bridge_script.hpp"

#include <sodium.h>

#include <array>

#include <fmt/format.h>

#include "torvane/base/panic.hpp"

namespace torvane::shell {

namespace {

// Everything the page could replace later is taken at document start: the
// message handler, JSON.parse, structuredClone and the Map. The message is
// the object itself, which the web view copies to the shell without calling
// anything the page could have defined (turning it into text here would look
// up toJSON through prototypes the page controls, and hand it the key). The
// arguments are copied first, alone, by the same rules the web view copies
// by: what they refuse (a proxy, a function, a symbol) would leave the post
// unsettled, so it is refused here, at once, with the reason; and whatever of
// the page's that copy calls sees no key. A refusal is the back end's text, a
// plain string; events may arrive before `listen` has answered.
constexpr std::string_view SCRIPT = R"js((() => {
  const key = "@KEY@";
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const post = handler.postMessage.bind(handler);
  const copy = window.structuredClone.bind(window);
  const { parse } = JSON;
  const handlers = new Map();
  const subscriptions = new Map();
  let nextHandler = 1;

  const copied = (cmd, args) => {
    try {
      return copy(args);
    } catch (error) {
      throw `invalid args for command \`${cmd}\`: ${error.message}`;
    }
  };

  const call = async (cmd, args) => {
    const reply = await post({ key, cmd, args: copied(cmd, args) });
    const answer = parse(reply);
    if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
    return answer.value;
  };

  const bridge = Object.freeze({
    invoke: (cmd, args) => call(cmd, args === undefined ? {} : args),
    listen: async (event, fn) => {
      const h = nextHandler++;
      handlers.set(h, fn);
      try {
        const id = await call('@LISTEN@', { event, handler: h });
        subscriptions.set(id, h);
        return id;
      } catch (error) {
        handlers.delete(h);
        throw error;
      }
    },
    unlisten: async (event, id) => {
      handlers.delete(subscriptions.get(id));
      subscriptions.delete(id);
      await call('@UNLISTEN@', { event, eventId: id });
    },
    deliver: (h, text) => {
      const fn = handlers.get(h);
      if (fn) fn(parse(text));
    },
  });
  Object.defineProperty(window, '@GLOBAL@', { value: bridge, writable: false, configurable: false, enumerable: false });
})();
)js";

void replace_all(std::string& text, std::string_view marker, std::string_view value) {
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

}  // namespace

std::string new_bridge_key() {
  if (sodium_init() < 0) panic("libsodium does not start");
  std::array<unsigned char, 32> key;
  randombytes_buf(key.data(), key.size());
  std::array<char, 2 * 32 + 1> hex;
  sodium_bin2hex(hex.data(), hex.size(), key.data(), key.size());
  sodium_memzero(key.data(), key.size());
  return std::string(hex.data(), 2 * 32);
}

std::string bridge_user_script(std::string_view key) {
  std::string script(SCRIPT);
  replace_all(script, "@KEY@", key);
  replace_all(script, "@HANDLER@", MESSAGE_HANDLER);
  replace_all(script, "@LISTEN@", EVENT_LISTEN);
  replace_all(script, "@UNLISTEN@", EVENT_UNLISTEN);
  replace_all(script, "@GLOBAL@", BRIDGE_GLOBAL);
  return script;
}

}  // namespace torvane::shell
