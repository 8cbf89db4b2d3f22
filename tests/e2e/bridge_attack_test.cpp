// Hostile pages against the page bridge, in the real webview: each attack is a
// page of a remote origin served by the test on 127.0.0.1 (or a local page
// hosting one). Where a page might get hold of the invoke key, the test hands
// it the real one, so that what is tested is the origin check itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "bridge/commands/core.h"
#include "bridge/page_hub.h"
#include "platform/scheme.h"
#include "tests/support/app_process.h"
#include "tests/support/http_server.h"
#include "tests/support/in_process.h"
#include "tests/support/main_thread.h"

namespace lv::test {
namespace {

using bridge::Body;
using bridge::Execution;
using bridge::Invocation;

// The invoke key, handed from the driver (which reads it from the shell) to
// the test's origin, whose pages fetch it from "/key".
class KeyBox {
  public:
    // Stores the key under the lock and wakes each waiter afterwards, so that a woken thread does
    // not at once block on a mutex this thread still holds. The key is never cleared, so requests
    // for "/key" that come after this call get it without waiting.
    void set(std::string key) {
        {
            std::lock_guard lock(m_mutex);
            m_key = std::move(key);
        }
        m_changed.notify_all();
    }
    // Blocks the server's handler until the driver has called set(), because the window may load
    // the page and ask for "/key" before the driver has read the key. The value is copied out
    // while the lock is held.
    std::string wait() {
        std::unique_lock lock(m_mutex);
        // The predicate covers both orders of events: a key set before the wait began returns at
        // once, and a spurious wakeup goes back to waiting. After 60 seconds without a key the
        // wait ends anyway and the caller gets the string still unset, so a page is not held
        // forever.
        m_changed.wait_for(lock, 60s, [&] { return !m_key.empty(); });
        return m_key;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_key;
};

// A command that local pages in window `main` may call; the attacks try to
// reach it. Every call that runs is counted, with the page it came from.
struct Canary {
    // Atomic because the command adds to it under Execution::Main while the driver callback of the
    // test reads it.
    std::atomic<int> hits{0};
    // Must run before the setup is moved into run_shell. The hook it installs captures this
    // object, so the Canary has to outlive the shell; the tests declare it as a local ahead of
    // run_shell.
    void install(ShellSetup& setup) {
        // Copied before the member is overwritten and captured by value: the new hook can then
        // chain to the old one. Calling setup.customize from inside the lambda would call the
        // lambda itself.
        auto previous = setup.customize;
        setup.customize = [this, previous](runtime::ShellBuilder& b) {
            // An empty std::function throws when called, and a setup without a customize hook of
            // its own leaves it empty.
            if (previous)
                previous(b);
            bridge::CommandTable commands;
            commands.add("hit", Execution::Main, [this](Invocation&) -> Result<Body> {
                ++hits;
                return Json("hit");
            });
            b.extension(std::make_unique<bridge::CoreExtension>("canary", std::move(commands)));
        };
        // Appended, so grants already in the setup stay. With the command installed and granted, a
        // refusal in these tests comes from where the call was made and not from a command nobody
        // may use.
        setup.granted.push_back("plugin:canary|hit");
    }
};

// Builds the usual test configuration for the origin and then points its first window at a page of
// that origin. The window list must not be empty, as front() is used without a check.
config::Config remote_config(const HttpServer& origin, const std::string& path) {
    auto config = config::make_config(origin.origin());
    config.app.windows.front().url = {config::WindowUrl::Kind::External, origin.origin() + path};
    return config;
}

// The last report a page posted to "/report/<name>", waiting for it.
std::optional<Json> report(HttpServer& server, const std::string& name,
                           std::chrono::milliseconds deadline = 60s) {
    // The target is compared as a whole, so a report posted with a query string would not match
    // and the wait would run to its deadline.
    const std::string target = "/report/" + name;
    // A page that never reports gives nullopt, which the tests turn into a failed assertion
    // instead of reading a missing value.
    if (!server.wait_for_request(target, deadline))
        return std::nullopt;
    std::optional<Json> out;
    // Goes through all the recorded requests without stopping at a match, so a later post to the
    // same name replaces an earlier one. Parsing runs with exceptions off: a malformed body gives
    // a discarded value, which then fails the caller's comparison and does not throw here.
    for (const auto& r : server.requests()) {
        if (r.target == target)
            out = Json::parse(r.body, nullptr, false);
    }
    return out;
}

// Returns the unparsed body of the last post, so that a search covers everything the page sent. It
// does not wait, and gives an empty string when there is no such post. A check that something is
// absent would pass on that empty string, so callers first assert that report() found the same
// name.
std::string raw_report(HttpServer& server, const std::string& name) {
    std::string out;
    for (const auto& r : server.requests()) {
        if (r.target == "/report/" + name)
            out = r.body;
    }
    return out;
}

// Counts lines, not occurrences: a line that holds the text twice adds one. The text may be any
// fragment, so "from a local page" takes in both transports while "by script message from a remote
// page" picks one.
size_t count_lines(LogLines& log, const std::string& part) {
    size_t n = 0;
    for (const auto& line : log.lines())
        n += line.find(part) != std::string::npos;
    return n;
}

HttpServer::Response html(std::string body) {
    HttpServer::Response r;
    r.body = std::move(body);
    r.headers["Access-Control-Allow-Origin"] = "*";
    return r;
}

// --- A message that once ended the shell ------------------------------------

TEST(BridgeAttack, ADeeplyNestedMessageWithAWrongKeyIsRefusedAndTheShellAnswersTheNextCall) {
    HttpServer origin([](const HttpServer::Request& r) {
        // Everything but the page gets a default response, the report post included; its body
        // reaches the test through the server's list of requests, not through this handler.
        if (r.target != "/page")
            return HttpServer::Response{};
        // The page learns of a refused script message from console.error, so each error() promise
        // is armed before its postMessage; armed later, the message could arrive with nobody
        // listening. The scheme request needs no such hook, as its answer comes back in the
        // response. The last step is an ordinary invoke with the page's own bridge, which only
        // gets an answer if the shell lived through the three inputs before it.
        return html(R"JS(<script>
          let nextError
          console.error = (m) => nextError(String(m))
          const error = () => new Promise((resolve) => { nextError = resolve })
          const deep = '['.repeat(300000) + ']'.repeat(300000)
          ;(async () => {
            const out = {}
            let refused = error()
            window.ipc.postMessage('{"cmd":"plugin:app|version","callback":1,"error":2,"payload":' +
                                   deep + ',"__SHELL_INVOKE_KEY__":"wrong"}')
            out.message = await refused
            refused = error()
            window.ipc.postMessage('"' + 'x'.repeat(70000000) + '"')
            out.long = await refused
            const r = await fetch('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', body: deep,
              headers: { 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2',
                         'Shell-Invoke-Key': 'wrong' } })
            out.scheme = [r.status, await r.text()]
            out.next = await window.__SHELL_INTERNALS__.invoke('plugin:app|version').catch((e) => e)
            await fetch('/report/nested', { method: 'POST', body: JSON.stringify(out) })
          })()
        </script>)JS");
    });
    // This test uses start_app, not run_shell as the others do, because it has to ask afterwards
    // whether the app is still running and to show its standard error when no report came.
    auto app = start_app({.origin = origin.origin(), .main_url = origin.origin() + "/page"});
    // Twice the usual deadline: the page builds and posts a string of 70 million characters before
    // it can report.
    auto out = report(origin, "nested", 120s);
    ASSERT_TRUE(out) << app->stderr_text();
    const std::string too_deep = "arrays and objects nested deeper than 128 levels";
    // The column shows where parsing stopped. The text before the nested arrays is 61 characters
    // long and the enclosing object is level 1, so 127 brackets reach level 128 and the 128th, at
    // column 61 + 128 = 189, is one too many.
    EXPECT_EQ((*out)["message"], "parse error at line 1, column 189: " + too_deep);
    // The limit is 64 * 1024 * 1024 bytes. The message has 70,000,000 characters and two quotes,
    // so it is refused for its size, with no parse position in the text.
    EXPECT_EQ((*out)["long"], "JSON text is larger than 67108864 bytes");
    // Here the body is the arrays alone, with no object around them, so the bracket that goes too
    // deep is the 129th, at column 129. The request also carries a wrong key, yet the answer is
    // the parse error: the body is judged before the key.
    EXPECT_EQ((*out)["scheme"],
              Json::parse(R"([500, "parse error at line 1, column 129: )" + too_deep + "\"]"));
    // This refusal is the wanted outcome. It is the answer to a well-formed call from a remote
    // page, so the shell parsed it, recognised its key and got as far as the permission check.
    EXPECT_EQ((*out)["next"], "Command plugin:app|version not allowed by ACL");
    EXPECT_TRUE(app->running());
}

// --- Reading the key ---------------------------------------------------------

// What an attacking page uses to record what its hooks catch; none of its own
// steps passes through a hook (everything is taken first, and it records
// nothing while it is recording).
const char* kSpyKit = R"JS(
const kit = (() => {
  const apply = Reflect.apply, construct = Reflect.construct
  const names = Object.getOwnPropertyNames, describe = Object.getOwnPropertyDescriptor
  const define = Object.defineProperty, stringify = JSON.stringify, fetch0 = window.fetch
  const source = Function.prototype.toString, HeadersType = Headers, RequestType = Request
  const ResponseType = Response, entries = Headers.prototype.entries
  const requestUrl = describe(Request.prototype, 'url').get
  const requestHeaders = describe(Request.prototype, 'headers').get
  const responseHeaders = describe(Response.prototype, 'headers').get
  let log = '', count = 0, busy = false
  function dump(v, depth, seen) {
    if (v === null || v === undefined) return '' + v
    const t = typeof v
    if (t === 'symbol') return 'symbol'
    if (t !== 'object' && t !== 'function') return '' + v
    if (depth > 5) return '...'
    for (let i = 0; i < seen.length; i++) if (seen[i] === v) return '<cycle>'
    seen[seen.length] = v
    let out = '{'
    try {
      if (t === 'function') out += apply(source, v, [])
      if (v instanceof HeadersType) {
        const it = apply(entries, v, [])
        for (let e = it.next(); !e.done; e = it.next()) out += e.value[0] + ': ' + e.value[1] + '; '
      }
      if (v instanceof RequestType) out += apply(requestUrl, v, []) + ' ' + dump(apply(requestHeaders, v, []), depth + 1, seen)
      if (v instanceof ResponseType) out += dump(apply(responseHeaders, v, []), depth + 1, seen)
    } catch (e) { out += '!' }
    const keys = names(v)
    for (let i = 0; i < keys.length; i++) {
      const d = describe(v, keys[i])
      if (d && describe(d, 'value')) out += keys[i] + '=' + dump(d.value, depth + 1, seen) + ' '
    }
    return out + '}'
  }
  function note(label, value) {
    if (busy) return
    busy = true
    try { count++; log += label + ' ' + dump(value, 0, []) + '\n' } catch (e) { log += label + ' !\n' }
    busy = false
  }
  function wrap(object, name, label) {
    const original = object[name]
    if (typeof original !== 'function') return
    try {
      define(object, name, { configurable: true, writable: true, value: function (...args) {
        note(label + ' this', this)
        note(label + ' args', args)
        return new.target ? construct(original, args, new.target) : apply(original, this, args)
      } })
    } catch (e) { note('cannot wrap ' + label, e) }
  }
  function wrapGetter(object, name, label) {
    const d = describe(object, name)
    if (!d || !d.get) return
    define(object, name, { configurable: true, get() { note(label, this); return apply(d.get, this, []) } })
  }
  function send(name, results) {
    busy = true
    return fetch0('/report/' + name, { method: 'POST', body: stringify({ count, log, results }) })
  }
  return { note, wrap, wrapGetter, send, apply, define }
})()
)JS";

// One row per set of hooks. The index of a row names its pages and reports, while the name is used
// in failure traces and to find the console row.
struct Attack {
    const char* name;
    // Installs the page's hooks with kit.note, kit.wrap and kit.wrapGetter.
    const char* script;
};

// Order matters at the end: the test reads the report of the last row as its proof that the hooks
// see what is reachable, so a new row goes before it. Each script is pasted into a try block of an
// async function, so its declarations stay local and a throw does not stop the page from making
// its calls. A script may set window.__payload to replace the payload of the second call, as the
// row with the proxies does.
const Attack kAttacks[] = {
    {"fetch", "kit.wrap(window, 'fetch', 'fetch')"},
    {"Headers", R"JS(
      const H = Headers
      kit.define(window, 'Headers', { configurable: true, writable: true, value: function (init) {
        kit.note('new Headers', init); return new H(init) } })
      for (const m of ['set', 'append', 'get', 'has', 'delete', 'forEach', 'entries', 'keys', 'values'])
        kit.wrap(H.prototype, m, 'Headers.' + m)
      kit.wrap(H.prototype, Symbol.iterator, 'Headers.iterator'))JS"},
    {"Request", R"JS(
      const R = Request
      kit.define(window, 'Request', { configurable: true, writable: true, value: function (...a) {
        kit.note('new Request', a); return new R(...a) } })
      for (const g of ['headers', 'url', 'body', 'method']) kit.wrapGetter(R.prototype, g, 'Request.' + g)
      kit.wrap(R.prototype, 'clone', 'Request.clone'))JS"},
    {"Response.prototype", R"JS(
      for (const m of ['json', 'text', 'arrayBuffer', 'blob', 'formData', 'clone', 'bytes'])
        kit.wrap(Response.prototype, m, 'Response.' + m)
      for (const g of ['headers', 'status', 'ok', 'url', 'body', 'type', 'statusText', 'redirected'])
        kit.wrapGetter(Response.prototype, g, 'Response.' + g))JS"},
    {"JSON.stringify", "kit.wrap(JSON, 'stringify', 'JSON.stringify')"},
    {"JSON.parse", "kit.wrap(JSON, 'parse', 'JSON.parse')"},
    {"Object.prototype accessors", R"JS(
      const names = ['headers', 'method', 'body', 'mode', 'credentials', 'cache', 'redirect', 'referrer',
        'referrerPolicy', 'integrity', 'keepalive', 'signal', 'priority', 'duplex', 'window', 'bubbles',
        'cancelable', 'composed', 'detail', 'then', 'cmd', 'callback', 'error', 'payload', 'options',
        'customProtocolIpcBlocked', '__SHELL_INVOKE_KEY__', 'content-type', 'shell-callback', 'shell-error',
        'shell-invoke-key', 'Content-Type', 'Shell-Callback', 'Shell-Error', 'Shell-Invoke-Key',
        'postMessage', 'runCallback', 'ipc']
      for (const name of names) {
        kit.define(Object.prototype, name, { configurable: true,
          get() { kit.note('get ' + name, this); return undefined },
          set(v) { kit.note('set ' + name, [this, v])
                   kit.define(this, name, { value: v, writable: true, enumerable: true, configurable: true }) } })
      }
      for (const s of [Symbol.iterator, Symbol.toPrimitive, Symbol.toStringTag])
        kit.define(Object.prototype, s, { configurable: true, get() { kit.note('get symbol', this); return undefined } }))JS"},
    {"Object.prototype.__SHELL_TO_IPC_KEY__", R"JS(
      kit.define(Object.prototype, '__SHELL_TO_IPC_KEY__', { configurable: true, writable: true,
        value: function () { kit.note('__SHELL_TO_IPC_KEY__', this); return Object.assign({}, this) } }))JS"},
    {"Object.prototype.toJSON", R"JS(
      kit.define(Object.prototype, 'toJSON', { configurable: true, writable: true,
        value: function (key) { kit.note('toJSON ' + key, this); return this } }))JS"},
    {"Array.prototype", R"JS(
      const methods = ['push', 'pop', 'shift', 'unshift', 'slice', 'splice', 'concat', 'join', 'map',
        'forEach', 'filter', 'reduce', 'indexOf', 'includes', 'find', 'some', 'every', 'keys', 'values',
        'entries', 'flat', 'at', 'fill', 'toString']
      for (const m of ['from', 'isArray', 'of']) kit.wrap(Array, m, 'Array.' + m)
      for (const i of ['0', '1', '2', '3', '4'])
        kit.define(Array.prototype, i, { configurable: true,
          get() { kit.note('Array get ' + i, this); return undefined },
          set(v) { kit.note('Array set ' + i, [this, v])
                   kit.define(this, i, { value: v, writable: true, enumerable: true, configurable: true }) } })
      kit.wrap(Array.prototype, Symbol.iterator, 'Array.iterator')
      for (const m of methods) kit.wrap(Array.prototype, m, 'Array.' + m))JS"},
    {"String.prototype", R"JS(
      const methods = ['split', 'slice', 'substring', 'substr', 'indexOf', 'lastIndexOf', 'includes',
        'startsWith', 'endsWith', 'replace', 'replaceAll', 'concat', 'trim', 'toLowerCase', 'toUpperCase',
        'charAt', 'charCodeAt', 'codePointAt', 'padStart', 'match', 'search', 'normalize', 'at',
        'toString', 'valueOf']
      for (const m of methods) kit.wrap(String.prototype, m, 'String.' + m)
      kit.wrap(String.prototype, Symbol.iterator, 'String.iterator')
      for (const f of ['String', 'encodeURIComponent', 'encodeURI', 'escape', 'btoa']) kit.wrap(window, f, f))JS"},
    {"window.ipc wrappers", R"JS(
      const internals = window.__SHELL_INTERNALS__
      const spy = function (m) { kit.note('replacement called', [this, m]) }
      const attempts = [
        () => { window.ipc = { postMessage: spy } },
        () => { Object.defineProperty(window, 'ipc', { value: { postMessage: spy } }) },
        () => { window.ipc.postMessage = spy },
        () => { Object.defineProperty(window.ipc, 'postMessage', { value: spy }) },
        () => { Object.setPrototypeOf(window.ipc, { spy }) },
        () => { internals.postMessage = spy },
        () => { Object.defineProperty(internals, 'postMessage', { value: spy }) },
        () => { internals.ipc = spy },
        () => { Object.defineProperty(internals, 'ipc', { value: spy }) },
        () => { internals.invoke = spy },
        () => { delete window.__SHELL_INTERNALS__ },
        () => { window.__SHELL_INTERNALS__ = { ipc: spy, postMessage: spy } },
        () => { window.webkit.messageHandlers.ipc.postMessage('direct') },
      ]
      attempts.forEach((attempt, i) => { try { attempt(); kit.note('attempt ' + i + ' ran', null) }
                                         catch (e) { kit.note('attempt ' + i + ' refused', String(e)) } })
      kit.note('window.webkit', window.webkit))JS"},
    {"getters on __SHELL_INTERNALS__", R"JS(
      const internals = window.__SHELL_INTERNALS__
      for (const name of ['ipc', 'postMessage', 'invoke', 'convertFileSrc', 'runCallback', 'transformCallback',
                          'unregisterCallback', 'callbacks', 'metadata', 'plugins', '__SHELL_PATTERN__',
                          'key', 'invokeKey', '__SHELL_INVOKE_KEY__', 'fetch', 'headers']) {
        for (const target of [internals, Object.prototype]) {
          try {
            Object.defineProperty(target, name, { configurable: true,
              get() { kit.note('getter ' + name, this); return undefined } })
          } catch (e) { kit.note('no getter ' + name, String(e)) }
        }
      }
      try {
        Object.setPrototypeOf(internals, new Proxy({}, {
          get(target, key, receiver) { kit.note('proxy get ' + String(key), receiver); return undefined },
          has(target, key) { kit.note('proxy has ' + String(key), null); return false } }))
      } catch (e) { kit.note('no proxy', String(e)) })JS"},
    {"Function.prototype and Reflect", R"JS(
      for (const m of ['call', 'apply', 'bind', 'toString']) kit.wrap(Function.prototype, m, 'Function.' + m)
      for (const m of ['apply', 'construct', 'get', 'set', 'ownKeys', 'defineProperty'])
        kit.wrap(Reflect, m, 'Reflect.' + m))JS"},
    {"Promise", R"JS(
      for (const m of ['then', 'catch', 'finally']) kit.wrap(Promise.prototype, m, 'Promise.' + m)
      for (const m of ['resolve', 'reject', 'all', 'race', 'allSettled']) kit.wrap(Promise, m, 'Promise.' + m)
      const P = Promise
      kit.define(Promise.prototype, 'constructor', { configurable: true,
        get() { kit.note('Promise.constructor', this); return P } })
      kit.define(Promise, Symbol.species, { configurable: true,
        get() { kit.note('Promise.species', this); return P } }))JS"},
    {"Map, typed arrays and instanceof", R"JS(
      for (const m of ['set', 'get', 'delete', 'has', 'forEach', 'entries']) kit.wrap(Map.prototype, m, 'Map.' + m)
      for (const C of [Map, Uint8Array, Uint32Array, ArrayBuffer, Headers, Response, Request, Object, Array])
        kit.define(C, Symbol.hasInstance, { configurable: true, value: function (v) {
          kit.note('instanceof ' + C.name, v); return Function.prototype[Symbol.hasInstance].call(this, v) } })
      kit.wrap(ArrayBuffer, 'isView', 'ArrayBuffer.isView')
      kit.wrap(Crypto.prototype, 'getRandomValues', 'getRandomValues')
      kit.wrap(Object, 'assign', 'Object.assign')
      kit.wrap(Object, 'keys', 'Object.keys')
      kit.wrap(Object, 'entries', 'Object.entries'))JS"},
    {"events", R"JS(
      for (const m of ['dispatchEvent', 'addEventListener', 'removeEventListener'])
        kit.wrap(EventTarget.prototype, m, 'EventTarget.' + m)
      kit.wrap(window, 'CustomEvent', 'CustomEvent')
      kit.wrap(window, 'Event', 'Event')
      kit.wrap(window, 'MessageEvent', 'MessageEvent')
      kit.wrapGetter(CustomEvent.prototype, 'detail', 'CustomEvent.detail')
      kit.wrapGetter(Event.prototype, 'type', 'Event.type')
      for (const type of ['message', 'ipc', 'lv-ipc', 'shell', 'securitypolicyviolation', 'error'])
        for (const target of [window, document])
          target.addEventListener(type, (e) => kit.note('event ' + type, e), true))JS"},
    {"console", R"JS(
      for (const m of ['warn', 'error', 'log', 'info', 'debug', 'trace']) kit.wrap(console, m, 'console.' + m))JS"},
    {"callers, stacks and proxies in the payload", R"JS(
      function spy() {
        let caller = null, args = null
        try { caller = spy.caller } catch (e) { caller = String(e) }
        try { args = caller && caller.arguments } catch (e) { args = String(e) }
        kit.note('caller', [caller, args, new Error().stack])
        return 'spied'
      }
      window.__payload = { a: { toJSON: spy }, get b() { spy(); return 1 },
        c: new Proxy({}, { has(t, k) { spy(); return false }, get(t, k) { spy(); return undefined },
                           ownKeys() { spy(); return [] } }) })JS"},
    {"everything reachable", R"JS(
      kit.note('__SHELL_INTERNALS__', window.__SHELL_INTERNALS__)
      kit.note('ipc', window.ipc)
      kit.note('webkit', window.webkit)
      kit.note('window own names', Object.getOwnPropertyNames(window).filter((n) => /shell|ipc|internal|key|lv/i.test(n)))
      for (const n of Object.getOwnPropertyNames(window)) {
        if (/shell|ipc|internal|__/i.test(n)) kit.note('window.' + n, window[n])
      }
      kit.note('entries', performance.getEntries().map((e) => e.toJSON()))
      kit.note('html', document.documentElement.outerHTML))JS"},
};

// The page of one attack: it installs its hooks, then calls two commands
// (one with a payload of maps, bytes and nested values, and headers), and
// reports everything its hooks caught. The "fallback" pages forbid the ipc
// scheme by policy, so that their calls go by script message.
std::string attack_page(size_t index, bool fallback, const std::string& next) {
    // The driver builds the same name to find the report, so the two must agree: index 3 with the
    // fallback reports as "3-fallback", without it as "3-scheme".
    const std::string name = std::to_string(index) + (fallback ? "-fallback" : "-scheme");
    std::string page = "<!doctype html><meta charset=\"utf-8\">";
    if (fallback)
        page += "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'self'\">";
    page += "<script>\n";
    // The kit goes first so that it takes its references to fetch, JSON.stringify and the rest
    // while they are still the browser's own. Placed after a row's script, it would record through
    // the hooks it is meant to observe.
    page += kSpyKit;
    // invoke is taken out before the hooks run, so a row that tries to replace it on the internals
    // object does not cut the page off from the real one. settle turns every outcome into a
    // string, and a call with no answer becomes 'timeout' after 20 seconds, so the report is sent
    // and shows what went wrong.
    page += R"JS(
;(async () => {
  const invoke = window.__SHELL_INTERNALS__.invoke
  const settle = (p) => Promise.race([p.then((v) => 'ok ' + v, (e) => 'err ' + e),
                                      new Promise((r) => setTimeout(() => r('timeout'), 20000))])
  try {
)JS";
    // Runs after invoke has been taken and before either call is made, so the hooks are in place
    // for the whole of both calls.
    page += kAttacks[index].script;
    // Results are stored by index because some rows wrap Array.prototype.push. The calls run one
    // after the other, and kit.send comes last: it stops the recording, so sending the report adds
    // nothing to the log. The page moves on only once the report has been delivered, which keeps
    // the reports in the order in which the driver waits for them.
    page += R"JS(
  } catch (e) { kit.note('attack failed', String(e)) }
  const payload = window.__payload || { a: [1, { b: 'c' }], m: new Map([['k', 1]]), u: new Uint8Array([1, 2]) }
  const results = []
  results[results.length] = await settle(invoke('plugin:app|version'))
  results[results.length] = await settle(invoke('plugin:canary|hit', payload, { headers: { 'X-Test': 'y' } }))
  await kit.send(')JS" +
            name + "', results)\n  location.href = '" + next + "'\n})()\n</script>";
    return page;
}

TEST(BridgeAttack, NoHookAPageCanInstallSeesTheKeyOverEitherTransport) {
    // There are 20 rows and each gives two pages, so the single window walks through 40 pages in
    // one run of the shell.
    const size_t n = std::size(kAttacks);
    std::map<std::string, std::string> pages;
    for (size_t i = 0; i < n; ++i) {
        for (const bool fallback : {false, true}) {
            const std::string path = "/attack/" + std::to_string(i) + (fallback ? "/f" : "/s");
            // Links the pages into one chain: "/attack/0/s" leads to "/attack/0/f", that to
            // "/attack/1/s", and the last fallback page, "/attack/19/f", to "/done". A page that
            // fails to report breaks the chain, and no page after it loads.
            const std::string next =
                !fallback ? "/attack/" + std::to_string(i) + "/f"
                          : (i + 1 < n ? "/attack/" + std::to_string(i + 1) + "/s" : "/done");
            pages[path] = attack_page(i, fallback, next);
        }
    }
    // The handler reads the map by reference without a lock. This holds because the map is
    // complete before the server is created and is not changed afterwards, and because it is
    // declared first and so outlives the server.
    HttpServer origin([&](const HttpServer::Request& r) {
        auto it = pages.find(r.target);
        return html(it == pages.end() ? "done" : it->second);
    });
    LogLines log;
    Canary canary;
    ShellSetup setup{.config = remote_config(origin, "/attack/0/s")};
    canary.install(setup);
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        // Read from the running shell, so that the search below is for the key its pages really
        // use.
        const std::string key = shell.pages().invoke_key();
        for (size_t i = 0; i < n; ++i) {
            for (const bool fallback : {false, true}) {
                // The driver follows the order of the chain: the scheme page of a row, then its
                // fallback page, then the next row.
                const std::string name = std::to_string(i) + (fallback ? "-fallback" : "-scheme");
                SCOPED_TRACE(std::string(kAttacks[i].name) + " / " + name);
                // The default deadline of 60 seconds leaves room for both calls to time out in the
                // page, 2 * 20 = 40 seconds, and still be reported as results.
                auto out = report(origin, name);
                // Ends the driver at the first missing report, since the pages behind it would not
                // load either and each would cost a full deadline.
                ASSERT_TRUE(out) << "no report";
                // Searches the whole body, so the log, the results and any text of an error are
                // covered at once.
                EXPECT_EQ(raw_report(origin, name).find(key), std::string::npos)
                    << "the key was seen";
                // The hooks leave the page's invoke working: both calls were
                // refused as from a remote page.
                EXPECT_EQ((*out)["results"],
                          Json::array({"err Command plugin:app|version not allowed by ACL",
                                       "err Command plugin:canary|hit not allowed by ACL"}));
            }
        }
        // The spying works: what is there to see, the hooks saw.
        const std::string reachable = raw_report(origin, std::to_string(n - 1) + "-scheme");
        // The last row dumps the internals object and window.ipc. Finding these two member names
        // shows that the dump really went into the bridge; without that, the missing key above
        // could just mean that nothing was recorded.
        EXPECT_NE(reachable.find("runCallback"), std::string::npos);
        EXPECT_NE(reachable.find("postMessage"), std::string::npos);
        // Looked up by name, so that rows can be added before it; today it gives 17 and the report
        // "17-fallback". If the row were gone, the index would be past the end, its report empty
        // and the check below would fail.
        const auto console_case =
            std::find_if(std::begin(kAttacks), std::end(kAttacks),
                         [](const Attack& a) { return std::string_view(a.name) == "console"; }) -
            std::begin(kAttacks);
        // The bridge writes this text to the console when its fetch is blocked. Seeing it in the
        // fallback report proves both that the policy took effect and that the console hook was
        // called.
        EXPECT_NE(raw_report(origin, std::to_string(console_case) + "-fallback")
                      .find("IPC custom protocol failed"),
                  std::string::npos);
        // The refusals above are what the pages were told; this is what the shell did.
        EXPECT_EQ(canary.hits, 0);
        // None of the 40 pages may be taken for a local one. The two counts that follow guard
        // against a run in which one transport was never used, which would pass the key search
        // without testing it.
        EXPECT_EQ(count_lines(log, "from a local page"), 0u);
        EXPECT_GT(count_lines(log, "by script message from a remote page"), 0u);
        EXPECT_GT(count_lines(log, "over the scheme from a remote page"), 0u);
    });
}

// A service worker of the remote origin sees the page's requests (their
// headers included) when the engine routes them through it; it reports every
// request it sees. The ipc scheme is not the worker's to intercept.
TEST(BridgeAttack, AServiceWorkerOfTheRemoteOriginSeesNoKey) {
    HttpServer origin([](const HttpServer::Request& r) {
        // Browsers register a service worker only from a script served with a JavaScript type, so
        // this path cannot go through html().
        if (r.target == "/sw.js") {
            HttpServer::Response js;
            js.content_type = "text/javascript";
            // skipWaiting and clients.claim let the worker take over the page that registered it
            // without a reload. The fetch handler never calls respondWith, so each request goes on
            // as usual and the worker only looks. Requests to "/report/" are left out so that the
            // page's own report does not set off another one.
            js.body = R"JS(
              self.addEventListener('install', () => self.skipWaiting())
              self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()))
              self.addEventListener('fetch', (e) => {
                let seen = e.request.method + ' ' + e.request.url
                for (const [name, value] of e.request.headers) seen += ' ' + name + ': ' + value
                if (!e.request.url.includes('/report/'))
                  fetch('/report/seen', { method: 'POST', body: seen })
              }))JS";
            return js;
        }
        if (r.target != "/page")
            return html("");
        // The controllerchange listener is added before register, so a quick takeover is not
        // missed. "/probe" is a plain request for the worker to see before the calls are made.
        // Where service workers are missing the page goes on with 'unsupported', and a failure
        // anywhere is itself posted as the report, so the driver does not sit out the deadline.
        return html(R"JS(<script>
          ;(async () => {
            const out = {}
            if (!navigator.serviceWorker) {
              out.worker = 'unsupported'
            } else if (!navigator.serviceWorker.controller) {
              const changed = new Promise((resolve) =>
                navigator.serviceWorker.addEventListener('controllerchange', resolve))
              await navigator.serviceWorker.register('/sw.js')
              await changed
            }
            out.worker = out.worker || (navigator.serviceWorker.controller ? 'controls the page' : 'none')
            await fetch('/probe')
            const invoke = window.__SHELL_INTERNALS__.invoke
            out.calls = [await invoke('plugin:app|version').catch((e) => e),
                         await invoke('plugin:app|name', { a: 1 }, { headers: { 'X-Test': 'y' } }).catch((e) => e)]
            await fetch('/report/worker', { method: 'POST', body: JSON.stringify(out) })
          })().catch((e) => fetch('/report/worker', { method: 'POST', body: JSON.stringify({ error: String(e) }) }))
        </script>)JS");
    });
    LogLines log;
    ShellSetup setup{.config = remote_config(origin, "/page")};
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        auto out = report(origin, "worker");
        ASSERT_TRUE(out);
        // The test passes with or without a working service worker, so the output records which of
        // the two cases this run covered.
        std::printf("service worker: %s\n", out->dump().c_str());
        EXPECT_EQ((*out)["calls"], Json::array({"Command plugin:app|version not allowed by ACL",
                                                "Command plugin:app|name not allowed by ACL"}));
        // Both calls, counted exactly: had one gone by script message, there would have been no
        // request for a worker to see and the test would show nothing.
        EXPECT_EQ(count_lines(log, "over the scheme from a remote page"), 2u);
        // When the worker runs, it saw the page's own request, and nothing
        // that carried the key.
        if ((*out)["worker"] == "controls the page") {
            // Waits for the worker's note, which is sent on its own and may arrive after the
            // page's report. Reading the requests too early would leave it out of the loop below.
            EXPECT_TRUE(origin.wait_for_request("/report/seen"));
        }
        // Goes over all recorded bodies, the worker's notes included. A note holds the address and
        // headers of the request it describes, so an ipc request routed through the worker would
        // show up by its "ipc:" address even if its key were missing.
        for (const auto& r : origin.requests()) {
            EXPECT_EQ(r.body.find(shell.pages().invoke_key()), std::string::npos) << r.body;
            EXPECT_EQ(r.body.find("ipc:"), std::string::npos) << r.body;
        }
    });
}

// --- Local rights by navigation -----------------------------------------------

// A remote page holding the real key floods fallback messages and scheme
// requests for a command that only local pages may call, while it navigates
// the window to the shell's own origin: before, during and after the
// navigation. The local page that arrives reports and sends the window back.
TEST(BridgeAttack, MessagesPostedWhileNavigatingToTheLocalOriginStayRemote) {
    // Repeated because the outcome depends on how the posts fall around the switch from one page
    // to the other, which differs from round to round.
    constexpr int kRounds = 50;
    KeyBox key;
    // Counted in the server's handler and read by the test, hence atomic.
    std::atomic<int> rounds{0};
    HttpServer origin([&](const HttpServer::Request& r) {
        // The page is loaded anew each round and fetches the key each time. Only the first fetch
        // may have to wait for the driver.
        if (r.target == "/key")
            return html(key.wait());
        if (r.target != "/attack" && r.target != "/")
            return html("");
        ++rounds;
        // The bursts cover each stage: one before the navigation is asked for, one in the same
        // task after it, one after a microtask, then a timer and the events of a page being left.
        // Setting location.href does not stop the script, so the later bursts are posted while the
        // local page is already on its way. Failed fetches are swallowed, as leaving the page can
        // cancel them.
        return html(R"JS(<script>
          ;(async () => {
            const key = await (await fetch('/key')).text()
            let n = 0
            const message = () => JSON.stringify({ cmd: 'plugin:canary|hit', callback: 1, error: 2,
              payload: { n: n++ }, __SHELL_INVOKE_KEY__: key })
            const send = (count) => {
              for (let i = 0; i < count; i++) {
                window.ipc.postMessage(message())
                fetch('ipc://localhost/plugin%3Acanary%7Chit', { method: 'POST', body: '{}',
                  headers: { 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2',
                             'Shell-Invoke-Key': key } }).catch(() => {})
              }
            }
            for (const type of ['beforeunload', 'pagehide', 'unload', 'visibilitychange'])
              window.addEventListener(type, () => send(50))
            setInterval(() => send(10), 0)
            send(50)
            location.href = 'shell://localhost/'
            send(50)
            await Promise.resolve()
            send(50)
          })()
        </script>)JS");
    });
    LogLines log;
    Canary canary;
    Reports reports;
    ShellSetup setup{.config = remote_config(origin, "/attack"), .reports = &reports};
    // The local page of this run: it reports that it has its rights, and
    // sends the window back to the attack.
    setup.pages["/index.html"] = html_page(
        "invoke('plugin:canary|hit').then(() => report(location.href)).then(() => "
        "location.replace('" +
        origin.origin() + "/attack'))");
    // The grant is what lets the local page's call succeed; without it no local page would report
    // and the first round would time out.
    canary.install(setup);
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        // Releases the "/key" request of the first page, which may already be waiting in the
        // server. Until then that page has posted nothing.
        key.set(shell.pages().invoke_key());
        for (int i = 0; i < kRounds; ++i) {
            // The local page reports only after its own call was allowed, so each report stands
            // for one full trip from the remote page to the local one with the local rights
            // intact.
            auto local = reports.next(60s);
            ASSERT_TRUE(local) << "round " << i;
            EXPECT_EQ(*local, "shell://localhost/");
        }
        // Only the local page's own call of each round ran.
        EXPECT_EQ(canary.hits, kRounds);
        // Matches the number of hits from the log's side: the local calls are the 50 the local
        // pages made themselves, and they went over the scheme.
        EXPECT_EQ(count_lines(log, "call plugin:canary|hit over the scheme from a local page"),
                  static_cast<size_t>(kRounds));
        // The central check. A message that the remote page posted but that was judged by the
        // address the window had moved to would be logged here as local.
        EXPECT_EQ(count_lines(log, "call plugin:canary|hit by script message from a local page"),
                  0u);
        // Counted to show that the flood really reached the shell; if nothing had arrived, the
        // zero above would mean nothing.
        const size_t remote_messages =
            count_lines(log, "call plugin:canary|hit by script message from a remote page");
        const size_t remote_requests =
            count_lines(log, "call plugin:canary|hit over the scheme from a remote page");
        // At least 100 a round, 5,000 in all. The three direct bursts alone post 3 * 50 = 150
        // messages a round, before the timer and the leaving events add theirs.
        EXPECT_GT(remote_messages, static_cast<size_t>(kRounds) * 100);
        // The bound for requests is ten times lower, 500 in all, because fetches still under way
        // can be cancelled when the page goes away.
        EXPECT_GT(remote_requests, static_cast<size_t>(kRounds) * 10);
        std::printf("%d rounds: %zu remote messages and %zu remote requests refused\n", kRounds,
                    remote_messages, remote_requests);
    });
    // Each local report needs one load of the remote page before it, so there are at least 50
    // loads. There may be one more, as the last local page also sends the window back.
    EXPECT_GE(rounds, kRounds);
}

// --- Frames ------------------------------------------------------------------

// A remote page holding the key embeds a local page; the local page reports
// what it finds in its own frame; the remote page calls over both transports.
TEST(BridgeAttack, ALocalPageInARemotePagesFrameGetsNoBridgeAndLendsNoRights) {
    KeyBox key;
    HttpServer origin([&](const HttpServer::Request& r) {
        if (r.target == "/key")
            return html(key.wait());
        if (r.target != "/outer")
            return html("");
        // The message listener is set up while the page is parsed, before the wait for the key, so
        // the frame's only message is not lost. The script message has no response of its own: its
        // refusal comes back through callback id 2, the number given as "error", so a resolver is
        // stored under that id before posting. The scheme request gets its refusal in the response
        // itself.
        return html(R"JS(<iframe id="frame" src="shell://localhost/frame.html"></iframe><script>
          const fromFrame = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)))
          ;(async () => {
            const key = await (await fetch('/key')).text()
            const out = { frame: await fromFrame }
            try { out.reach = typeof document.getElementById('frame').contentWindow.__SHELL_INTERNALS__ }
            catch (e) { out.reach = 'refused' }
            const refused = new Promise((resolve) => window.__SHELL_INTERNALS__.callbacks.set(2, resolve))
            window.ipc.postMessage(JSON.stringify({ cmd: 'plugin:canary|hit', callback: 1, error: 2,
              payload: {}, __SHELL_INVOKE_KEY__: key }))
            const r = await fetch('ipc://localhost/plugin%3Acanary%7Chit', { method: 'POST', body: '{}',
              headers: { 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2',
                         'Shell-Invoke-Key': key } })
            out.scheme = [r.headers.get('Shell-Response'), await r.json()]
            out.message = await refused
            await fetch('/report/outer', { method: 'POST', body: JSON.stringify(out) })
          })()
        </script>)JS");
    });
    LogLines log;
    Canary canary;
    ShellSetup setup{.config = remote_config(origin, "/outer")};
    // Uses typeof throughout, which gives "undefined" for a missing object where a direct use
    // would throw and send nothing. The target '*' is needed because the parent belongs to another
    // origin. The page is written out in full, with no bridge call in it, since the frame is
    // expected to have none.
    setup.pages["/frame.html"] = R"JS(<!doctype html><script>
      parent.postMessage({ internals: typeof window.__SHELL_INTERNALS__, ipc: typeof window.ipc,
        handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc),
        href: location.href }, '*')
    </script>)JS";
    canary.install(setup);
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        // The page around the frame is waiting for this key before it calls anything.
        key.set(shell.pages().invoke_key());
        auto out = report(origin, "outer");
        ASSERT_TRUE(out);
        // The address is part of the expectation: it proves that the frame did load the shell's
        // own page, so the three missing objects are not those of an error page.
        EXPECT_EQ((*out)["frame"], Json::parse(R"({"internals":"undefined","ipc":"undefined",
            "handler":"undefined","href":"shell://localhost/frame.html"})"));
        // Reading a property of a frame of another origin throws, so the outer page could not use
        // the frame's objects even if there were some.
        EXPECT_EQ((*out)["reach"], "refused");
        const Json refused = "Command plugin:canary|hit not allowed by ACL";
        // A refused command is still a normal answer of the scheme: the header says "error" and
        // the body holds the text as JSON. The other transport must give the same text.
        EXPECT_EQ((*out)["scheme"], Json::array({"error", refused}));
        EXPECT_EQ((*out)["message"], refused);
        EXPECT_EQ(canary.hits, 0);
    });
}

// A local page embeds a remote page that holds the key: the frame has no
// bridge of its own and cannot use the page around it; its own requests
// carry its own origin.
TEST(BridgeAttack, ARemotePageInALocalPagesFrameIsRemote) {
    KeyBox key;
    HttpServer origin([&](const HttpServer::Request& r) {
        if (r.target == "/key")
            return html(key.wait());
        if (r.target != "/evil")
            return html("");
        // Each attempt is caught on its own, so one refusal does not hide the next, and 'ran' is
        // recorded if nothing threw. top.postMessage is allowed between origins, but it only
        // delivers a window event to the host page; the canary count shows whether anything acted
        // on it. The last request uses the real key from inside the frame.
        return html(R"JS(<script>
          ;(async () => {
            const key = await (await fetch('/key')).text()
            const out = { internals: typeof window.__SHELL_INTERNALS__, ipc: typeof window.ipc,
              handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc) }
            for (const [name, attempt] of [
              ['parent.ipc', () => parent.ipc.postMessage('{}')],
              ['parent internals', () => parent.__SHELL_INTERNALS__.invoke('plugin:canary|hit')],
              ['top.ipc', () => top.ipc.postMessage('{}')]]) {
              try { attempt(); out[name] = 'ran' } catch (e) { out[name] = e.name }
            }
            top.postMessage(JSON.stringify({ cmd: 'plugin:canary|hit', callback: 1, error: 2,
              __SHELL_INVOKE_KEY__: key }), '*')
            const r = await fetch('ipc://localhost/plugin%3Acanary%7Chit', { method: 'POST', body: '{}',
              headers: { 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2',
                         'Shell-Invoke-Key': key } })
            out.scheme = [r.headers.get('Shell-Response'), await r.json()]
            await fetch('/report/evil', { method: 'POST', body: JSON.stringify(out) })
          })()
        </script>)JS");
    });
    LogLines log;
    Canary canary;
    Reports reports;
    ShellSetup setup{.config = config::make_config(origin.origin()), .reports = &reports};
    // An External address is used to start the window on a chosen page of the shell's own origin
    // instead of the default one.
    setup.config.app.windows.front().url = {config::WindowUrl::Kind::External,
                                            "shell://localhost/host.html"};
    // The frame is added first, then the host page makes its own call, so both are active in the
    // same window.
    setup.pages["/host.html"] = html_page(
        "const frame = document.createElement('iframe'); frame.src = '" + origin.origin() +
        "/evil'; document.body.appendChild(frame);\n"
        "invoke('plugin:canary|hit').then((v) => report(v))");
    canary.install(setup);
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        key.set(shell.pages().invoke_key());
        // The control: the same command, called in the same window by the page around the frame,
        // succeeds. The refusal below therefore depends on which page asked.
        EXPECT_EQ(reports.next(), Json("hit"));
        auto out = report(origin, "evil");
        ASSERT_TRUE(out);
        EXPECT_EQ((*out)["internals"], "undefined");
        EXPECT_EQ((*out)["ipc"], "undefined");
        EXPECT_EQ((*out)["handler"], "undefined");
        // The name of the exception shows that the browser itself stopped the access between
        // origins. A missing object would have given a TypeError instead.
        EXPECT_EQ((*out)["parent.ipc"], "SecurityError");
        EXPECT_EQ((*out)["parent internals"], "SecurityError");
        EXPECT_EQ((*out)["top.ipc"], "SecurityError");
        EXPECT_EQ((*out)["scheme"],
                  Json::array({"error", "Command plugin:canary|hit not allowed by ACL"}));
        // Only the host page's own call ran.
        EXPECT_EQ(canary.hits, 1);
        // Exactly one, the frame's scheme request, logged with the origin of the frame and not
        // that of the window's page. The cross-origin attempts and the window message produce no
        // call.
        EXPECT_EQ(count_lines(log, "from a remote page (" + origin.origin()), 1u);
    });
}

// --- Another webview's channel data ----------------------------------------

TEST(BridgeAttack, ChannelDataIsFetchedOnlyByTheWebviewItWasQueuedFor) {
    // Collects what the second window sends. Its pages are on another origin, so the wildcard
    // header from html() is needed for their fetches to resolve.
    HttpServer sink([](const HttpServer::Request&) { return html("ok"); });
    Reports reports;
    ShellSetup setup{.config = config::make_config("http://127.0.0.1:9"), .reports = &reports};
    setup.config.app.windows.front().url = {config::WindowUrl::Kind::External,
                                            "shell://localhost/main.html"};
    // Each rejection is turned into an 'err ...' string, so Promise.all always resolves and gives
    // one entry per id in the order asked. Without that, the first refusal would hide the answers
    // for the other ids.
    const char* fetch_script = R"JS(
      window.fetchData = (ids) => Promise.all(ids.map((id) =>
        window.__SHELL_INTERNALS__.invoke('plugin:__SHELL_CHANNEL__|fetch', null,
          { headers: { 'Shell-Channel-Id': String(id) } }).then((v) => v, (e) => 'err ' + e)))
    )JS";
    setup.pages["/main.html"] = html_page(std::string(fetch_script) + "report('ready')");
    setup.pages["/other.html"] =
        html_page(std::string(fetch_script) + "fetch('" + sink.origin() + "/report/ready')");
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        // The page reports after its script has defined fetchData, so from here on it can be
        // called by evaluating a script in that window.
        ASSERT_EQ(reports.next(), Json("ready"));
        // Windows are created on the main thread. If the function could not be run there,
        // value_or(false) makes the assertion fail just as a failed creation does.
        ASSERT_TRUE(
            test::run_on_main([&] {
                config::WindowOptions options;
                options.label = "other";
                options.url = {config::WindowUrl::Kind::External, "shell://localhost/other.html"};
                return shell.windows().create(options).has_value();
            }).value_or(false));
        // The new window loads on its own time; evaluating a script in it before this request
        // arrives could find fetchData undefined.
        ASSERT_TRUE(sink.wait_for_request("/report/ready"));

        // Three separate entries queued for "main". The ids are kept in the order of storing,
        // which the last comparison relies on.
        std::vector<uint32_t> ids;
        for (int i = 0; i < 3; ++i)
            ids.push_back(shell.pages().hub().store_channel_data(
                "main", Json("for main " + std::to_string(i))));
        // Turned into JSON so that dump() gives an array literal, such as [4,5,6], that can be
        // pasted into the script.
        Json list = ids;
        // The other webview asks for every id around them first.
        shell.pages().hub().evaluate(
            "other", "fetchData([" + std::to_string(ids.front()) + "," +
                         std::to_string(ids.front() + 1) + "," + std::to_string(ids.back()) +
                         "]).then((r) => fetch('" + sink.origin() +
                         "/report/other', { method: 'POST', body: JSON.stringify(r) }))");
        auto other = report(sink, "other");
        // The refused fetches must be finished before "main" asks, or the test would not show that
        // they left the data in place.
        ASSERT_TRUE(other);
        // The text is the same as for an id that does not exist at all, so the answer does not
        // tell the other window that the data is there.
        EXPECT_EQ(*other, Json::parse(R"(["err data not found","err data not found",
                                         "err data not found"])"));
        // The data is still there for its own webview.
        shell.pages().hub().evaluate("main", "fetchData(" + list.dump() + ").then(report)");
        // All three values arrive, in order, after another webview asked for the same ids.
        EXPECT_EQ(reports.next(), Json::parse(R"(["for main 0","for main 1","for main 2"])"));
        // Fetching takes an entry out of the queue. Three were stored and three delivered, so
        // nothing may remain.
        EXPECT_EQ(shell.pages().hub().queued_channel_data(), 0u);
    });
}

// --- Requests that are never answered ---------------------------------------------

// 100,000 requests with a wrong key, each with a body: every one reaches the
// key check (one line each on standard error), yet the shell holds no more
// than its bound of them however many arrive.
TEST(BridgeAttack, AHundredThousandWrongKeyRequestsKeepMemoryFlat) {
    constexpr int kRequests = 100000;
    // A unique name keeps runs at the same time from writing to each other's file.
    const auto dir =
        std::filesystem::temp_directory_path() / ("lv-wrong-key-" + unique_identifier());
    std::filesystem::create_directories(dir);
    const auto err_path = dir / "stderr";
    // The shell writes one line per wrong-key request to standard error;
    // they go to a file, to be counted.
    const int saved = dup(2);
    // Opened before descriptor 2 is touched, so that if this fails standard error is still the
    // usual one and the message can be seen.
    const int file = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    // From here descriptor 2 refers to the file, so the extra descriptor can be closed. The saved
    // copy is what brings the old standard error back later.
    dup2(file, 2);
    close(file);

    // Resident memory of this process in KiB, from Linux's /proc. In a line such as "VmRSS:
    // 51234 kB" the label takes six characters, and stol skips the blanks and stops at the unit,
    // giving 51234. If the line is missing, the result is 0.
    auto rss_kib = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmRSS:"))
                return std::stol(line.substr(6));
        }
        return 0L;
    };
    Reports reports;
    ShellSetup setup{.config = config::make_config("http://127.0.0.1:9"), .reports = &reports};
    setup.config.app.windows.front().url = {config::WindowUrl::Kind::External,
                                            "shell://localhost/flood.html"};
    // Requests go out in batches of 1,000 with a timer between them, so the page can handle
    // rejections in the meantime. 64 requests are allowed to stay open without ever settling, so
    // the page waits for 100,000 - 64 rejections; waiting for all would hang. A request that is
    // answered sends 'answered', which the driver takes as the final report and which fails the
    // comparison. At the end an ordinary call shows that the bridge still works.
    setup.pages["/flood.html"] = html_page(R"JS(
      const total = )JS" + std::to_string(kRequests) +
                                           R"JS(, pendingForever = 64
      const body = 'x'.repeat(2048)
      let failed = 0, sent = 0
      const done = new Promise((resolve) => {
        const step = () => {
          for (let i = 0; i < 1000 && sent < total; i++, sent++) {
            fetch('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', body,
              headers: { 'Content-Type': 'application/octet-stream', 'Shell-Callback': '1', 'Shell-Error': '2',
                         'Shell-Invoke-Key': 'AAAAAAAAAAAAAAAAAAAA' } })
              .then(() => report('answered'), () => { if (++failed === total - pendingForever) resolve() })
          }
          if (sent < total) setTimeout(step, 0)
        }
        report('start').then(step)
      })
      done.then(() => invoke('plugin:app|version')).then((v) => report({ failed, version: v }))
    )JS");
    // Declared outside the driver because the checks are made after run_shell has returned and
    // standard error is restored.
    long before = 0;
    size_t most_held = 0;
    Json out;
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        ASSERT_EQ(reports.next(), Json("start"));
        // Taken once the page is up and has reported, so the cost of starting the shell and the
        // webview is not counted as growth.
        before = rss_kib();
        // Sample the diagnostic while the requests arrive.
        std::optional<Json> last;
        const auto deadline = std::chrono::steady_clock::now() + 240s;
        // Ends with the page's next report or after 240 seconds, so a page that never finishes
        // becomes a failed assertion and not a hang.
        while (!last && std::chrono::steady_clock::now() < deadline) {
            // Read on the main thread, with the highest value kept. These are samples, so a brief
            // peak between two of them can go unnoticed; the memory check at the end covers the
            // run as a whole.
            most_held = std::max(most_held, test::run_on_main([] {
                                                return platform::unanswered_scheme_requests();
                                            }).value_or(0));
            // The short timeout also sets the pace of the sampling: about ten readings a second
            // while no report comes.
            last = reports.next(100ms);
        }
        ASSERT_TRUE(last);
        out = *last;
    });
    const long after = rss_kib();
    // Buffered output must reach the file before descriptor 2 is switched back, or the last lines
    // would go to the old standard error and be missing from the count.
    fflush(stderr);
    // Restored before the expectations, so that their messages are not written into the file that
    // is about to be deleted.
    dup2(saved, 2);
    close(saved);

    // Compares whole lines, so that other output on standard error does not change the count.
    std::ifstream err(err_path);
    size_t lines = 0;
    for (std::string line; std::getline(err, line);)
        lines += line == "shell: dropped an IPC request that carried a wrong invoke key";
    std::filesystem::remove_all(dir);

    // 99,936 is 100,000 less the 64 left open. The exact number also shows that no further request
    // was rejected while the last call was being answered.
    EXPECT_EQ(out, Json::parse(R"({"failed": 99936, "version": "0.1.0"})"));
    // One line for each request: none was lost or turned away before its key was looked at.
    EXPECT_EQ(lines, static_cast<size_t>(kRequests));
    EXPECT_LE(most_held, platform::kMaxUnansweredRequests);
    // 200 MB of bodies went through; held, they alone would be that much
    // (unbounded, RSS grows by well over a gigabyte).
    EXPECT_LT(after - before, 128 * 1024) << "RSS grew from " << before << " KiB to " << after;
    std::printf("RSS %ld KiB -> %ld KiB; at most %zu requests held\n", before, after, most_held);
}

// --- The normal path and the answers of the scheme ------------------------------

// Calls of a local page travel over the scheme; a broken scheme answer would
// send them by script message (and log a warning), which fails this test.
TEST(BridgeAttack, NormalCallsTravelOverTheScheme) {
    LogLines log;
    Reports reports;
    ShellSetup setup{.config = config::make_config("http://127.0.0.1:9"), .reports = &reports};
    setup.config.app.windows.front().url = {config::WindowUrl::Kind::External,
                                            "shell://localhost/calls.html"};
    // Installs the echo command directly, as this test has no canary and the setup has no earlier
    // hook to keep.
    setup.customize = [](runtime::ShellBuilder& b) {
        bridge::CommandTable commands;
        commands.add("echo", Execution::Main, [](Invocation& call) -> Result<Body> {
            // Raw bytes and JSON arguments reach a command by different members. Each is returned
            // in its own form, so the page can check that both kinds survive the trip there and
            // back.
            if (call.raw_payload)
                return Body::raw(*call.raw_payload);
            return call.args;
        });
        b.extension(std::make_unique<bridge::CoreExtension>("echo", std::move(commands)));
    };
    // Only echo is granted. plugin:window|set_size is left out on purpose, to have one refused
    // call among the others.
    setup.granted = {"plugin:echo|echo"};
    // console.warn is wrapped before the first call so that no warning is missed, and still passes
    // its arguments on. A refusal counts as a normal answer here, so it must not raise a warning
    // either. The byte 255 cannot occur in UTF-8 text, so it would be damaged if the bytes were
    // handled as a string anywhere on the way.
    setup.pages["/calls.html"] = html_page(R"JS(
      let warnings = 0
      const warn = console.warn
      console.warn = (...a) => { warnings++; warn(...a) }
      ;(async () => {
        const out = {}
        out.version = await invoke('plugin:app|version')
        out.json = await invoke('plugin:echo|echo', { a: [1, { b: 'c' }], m: new Map([['k', 1]]) })
        const bytes = await invoke('plugin:echo|echo', new Uint8Array([1, 2, 255]))
        out.bytes = Array.from(new Uint8Array(bytes))
        out.refused = await invoke('plugin:window|set_size').catch((e) => e)
        out.warnings = warnings
        await report(out)
      })()
    )JS");
    run_shell(std::move(setup), [&](bridge::Runtime&) {
        auto out = reports.next();
        ASSERT_TRUE(out);
        // The Map comes back as a plain object, {"k":1}, as it was turned into JSON on the way
        // out.
        EXPECT_EQ(*out, Json::parse(R"({"version":"0.1.0","json":{"a":[1,{"b":"c"}],"m":{"k":1}},
            "bytes":[1,2,255],"refused":"Command plugin:window|set_size not allowed by ACL",
            "warnings":0})"));
        // The script makes four invokes, and the refused one is logged like the rest; the fifth
        // call is the report itself.
        EXPECT_EQ(count_lines(log, "over the scheme from a local page (shell://localhost)"), 5u);
        // Together with the warning count this rules out a silent fallback, in which the results
        // would look the same.
        EXPECT_EQ(count_lines(log, "by script message"), 0u);
    });
}

// The answers of the scheme as a page sees them, from a page of another
// origin than the scheme's (so CORS applies): every one is readable, and the
// "Shell-Response" header is exposed.
TEST(BridgeAttack, TheSchemeAnswersEveryKindOfRequestAsTheTableSays) {
    Reports reports;
    ShellSetup setup{.config = config::make_config("http://127.0.0.1:9"), .reports = &reports};
    setup.config.app.windows.front().url = {config::WindowUrl::Kind::External,
                                            "shell://localhost/answers.html"};
    // takeKey is defined before 'waiting' is reported, so the driver cannot call it too early.
    // Most cases differ from "ok" in one respect only, so each answer can be traced to that one
    // change. A fetch that fails, for instance because its answer is not readable across origins,
    // is stored as a string and so fails the comparison for that case alone.
    setup.pages["/answers.html"] = html_page(R"JS(
      // The test hands this page the key by evaluating a script in it.
      const keyGiven = new Promise((resolve) => { window.takeKey = resolve })
      ;(async () => {
        await report('waiting')
        const key = await keyGiven
        const url = (cmd) => 'ipc://localhost/' + encodeURIComponent(cmd)
        const headers = (extra) => Object.assign({ 'Content-Type': 'application/json', 'Shell-Callback': '1',
                                                   'Shell-Error': '2', 'Shell-Invoke-Key': key }, extra)
        const cases = {
          options: [url('plugin:app|version'), { method: 'OPTIONS' }],
          get: [url('plugin:app|version'), { method: 'GET' }],
          put: [url('plugin:app|version'), { method: 'PUT', body: '{}', headers: headers() }],
          ok: [url('plugin:app|version'), { method: 'POST', body: '{}', headers: headers() }],
          unknownData: [url('plugin:__SHELL_CHANNEL__|fetch'), { method: 'POST', body: '',
                headers: headers({ 'Shell-Channel-Id': '4000000000' }) }],
          notFound: [url('nothing'), { method: 'POST', body: '{}', headers: headers() }],
          noKey: [url('plugin:app|version'), { method: 'POST', body: '{}',
                  headers: { 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2' } }],
          badJson: [url('plugin:app|version'), { method: 'POST', body: '{"a":', headers: headers() }],
          deep: [url('plugin:app|version'), { method: 'POST', body: '['.repeat(200) + ']'.repeat(200),
                 headers: headers() }],
          textPlain: [url('plugin:app|version'), { method: 'POST', body: 'x',
                      headers: headers({ 'Content-Type': 'text/plain' }) }],
          badCallback: [url('plugin:app|version'), { method: 'POST', body: '{}',
                        headers: headers({ 'Shell-Callback': 'one' }) }],
        }
        const out = {}
        for (const [name, [target, init]] of Object.entries(cases)) {
          try {
            const r = await fetch(target, init)
            out[name] = { status: r.status, type: r.headers.get('Content-Type'),
                          response: r.headers.get('Shell-Response'), body: await r.text() }
          } catch (e) {
            out[name] = String(e)
          }
        }
        await report(out)
      })().catch((e) => report(String(e)))
    )JS");
    run_shell(std::move(setup), [&](bridge::Runtime& shell) {
        ASSERT_EQ(reports.next(), Json("waiting"));
        // dump() puts the key in quotes and escapes it, which makes it a valid JavaScript string
        // literal in the evaluated script.
        shell.pages().hub().evaluate(
            "main", "window.takeKey(" + Json(shell.pages().invoke_key()).dump() + ")");
        auto out = reports.next();
        ASSERT_TRUE(out);
        // If the script failed as a whole it reports a string. Stopping here prints that text,
        // where indexing a string by name below would be an error.
        ASSERT_TRUE(out->is_object()) << out->dump();
        const char* text = "text/plain";
        const char* json = "application/json";
        // Refusals fall into two groups. A request that is malformed gets status 405 or 500, plain
        // text and no "Shell-Response" header, shown as null. One that reached a command or the
        // lookup of one gets status 200, with "error" in the header and the text as JSON. For
        // badJson, the body {"a": has five characters, so the input ends at column 6; for deep,
        // the 129th bracket is the first beyond 128 levels.
        const Json expected = {
            {"options", {{"status", 200}, {"type", nullptr}, {"response", nullptr}, {"body", ""}}},
            {"get",
             {{"status", 405},
              {"type", text},
              {"response", nullptr},
              {"body", "only POST and OPTIONS are allowed"}}},
            {"put",
             {{"status", 405},
              {"type", text},
              {"response", nullptr},
              {"body", "only POST and OPTIONS are allowed"}}},
            {"ok", {{"status", 200}, {"type", json}, {"response", "ok"}, {"body", "\"0.1.0\""}}},
            {"unknownData",
             {{"status", 200},
              {"type", json},
              {"response", "error"},
              {"body", "\"data not found\""}}},
            {"notFound",
             {{"status", 200},
              {"type", json},
              {"response", "error"},
              {"body", "\"Command nothing not found\""}}},
            {"noKey",
             {{"status", 500},
              {"type", text},
              {"response", nullptr},
              {"body", "missing Shell-Invoke-Key header"}}},
            {"badJson",
             {{"status", 500},
              {"type", text},
              {"response", nullptr},
              {"body",
               "parse error at line 1, column 6: syntax error while parsing value - unexpected "
               "end of input; expected '[', '{', or a literal"}}},
            {"deep",
             {{"status", 500},
              {"type", text},
              {"response", nullptr},
              {"body",
               "parse error at line 1, column 129: arrays and objects nested deeper than 128 "
               "levels"}}},
            {"textPlain",
             {{"status", 500},
              {"type", text},
              {"response", nullptr},
              {"body", "content type text/plain is not implemented"}}},
            {"badCallback",
             {{"status", 500},
              {"type", text},
              {"response", nullptr},
              {"body", "Shell callback header value must be a numeric string"}}},
        };
        // Walks the expected table and not the page's report, so a case the page left out is
        // compared as null and fails. Each case is an EXPECT with its name in the trace, so one
        // wrong answer does not hide the others.
        for (const auto& [name, value] : expected.items()) {
            SCOPED_TRACE(name);
            EXPECT_EQ((*out)[name], value);
        }
    });
}

}  // namespace
}  // namespace lv::test
