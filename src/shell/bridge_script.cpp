/*
 * Builds the JavaScript that gives the page its calls to the native side and its event listeners.
 * invoke posts a JSON text with the nonce inside to the script message handler; invokeRaw and
 * invokeStream send a POST to the IPC address with the nonce in a header. In the other direction,
 * event hands a payload text to the listeners registered under its name. The script is a fixed
 * text in which two placeholders are filled in for each call of the function.
 */
#include "shell/bridge_script.h"

#include "base/json.h"

namespace ostrel::shell {

// Answers in an envelope pass through unwrap: {"ok":true,"value":5} gives 5, a missing value gives
// null, and otherwise r.error is thrown. In each then pair, rethrow sees a failure of the promise
// before it but not what unwrap throws, so a transport failure reaches the page as a text while a
// command's error arrives as the native side wrote it. invokeStream turns an envelope's value back
// into bytes: for 5, the first read gives the byte of "5" and the next gives null. A script that
// finds window.__zemlor already there leaves it alone.
std::string bridge_script(const std::string& nonce, const std::string& ipc_base) {
  // JSON strings cross the bridge about 25 times faster than structured objects, so calls and answers
  // travel as text and are parsed on each side.
  // The page's own scripts run after this one and may replace any global or prototype method. Every
  // built-in the bridge calls is therefore taken here, before they run, and the objects that carry the
  // nonce have no prototype, so no replaced JSON.stringify, fetch, Object.assign, toJSON or setter on
  // Object.prototype ever sees it.
  static const char* kSource = R"JS(
(function () {
  'use strict';
  if (window.__zemlor) return;
  var NONCE = __NONCE__;
  var IPC = __IPC__;
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var create = Object.create;
  var keys = Object.keys;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var then = Promise.prototype.then;
  var reject = Promise.reject.bind(Promise);
  var resolve = Promise.resolve.bind(Promise);
  var responseText = Response.prototype.text;
  var responseBuffer = Response.prototype.arrayBuffer;
  var responseHeaders = Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get;
  var responseBody = Object.getOwnPropertyDescriptor(Response.prototype, 'body').get;
  var getReader = ReadableStream.prototype.getReader;
  var readChunk = ReadableStreamDefaultReader.prototype.read;
  var Encoder = TextEncoder;
  var encodeText = TextEncoder.prototype.encode;
  var headerGet = Headers.prototype.get;
  var Bytes = Uint8Array;
  var fetchNative = window.fetch;
  var encode = encodeURIComponent;
  var toText = String;
  var handler = window.webkit.messageHandlers.zemlor;
  var post = handler.postMessage;
  var MapType = Map;
  var SetType = Set;
  var mapGet = Map.prototype.get;
  var mapSet = Map.prototype.set;
  var setAdd = Set.prototype.add;
  var setDelete = Set.prototype.delete;
  var setForEach = Set.prototype.forEach;
  var setSize = Object.getOwnPropertyDescriptor(Set.prototype, 'size').get;
  var consoleError = console.error;
  var listeners = new MapType();
  var textListeners = new MapType();
  function add(map, name, handler) {
    var set = apply(mapGet, map, [name]);
    if (!set) { set = new SetType(); apply(mapSet, map, [name, set]); }
    apply(setAdd, set, [handler]);
    return function () { apply(setDelete, set, [handler]); };
  }
  function handlersOf(map, name) {
    var set = apply(mapGet, map, [name]);
    var handlers = [];
    if (set && apply(setSize, set, []) > 0) apply(setForEach, set, [function (h) { handlers[handlers.length] = h; }]);
    return handlers;
  }
  function call(handler, e) {
    try { handler(e); } catch (error) { apply(consoleError, console, [error]); }
  }
  function unwrap(text) {
    var r = parse(text);
    if (r.ok) return r.value === undefined ? null : r.value;
    throw r.error;
  }
  function textOf(e) { return (e && e.message) || toText(e); }
  function rethrow(e) { throw textOf(e); }
  var bridge = {
    invoke: function (cmd, args) {
      var text;
      try {
        var message = create(null);
        message.cmd = toText(cmd);
        message.args = args === undefined ? {} : args;
        message.nonce = NONCE;
        text = stringify(message);
      } catch (e) {
        return reject(textOf(e));  // arguments that cannot be written as JSON
      }
      return apply(then, apply(post, handler, [text]), [unwrap, rethrow]);
    },
    invokeRaw: function (cmd, body, headers) {
      var h = create(null);
      if (headers) {
        var names = keys(headers);
        for (var i = 0; i < names.length; i++) h[names[i]] = toText(headers[names[i]]);
      }
      h['x-zemlor-nonce'] = NONCE;
      var init = create(null);
      init.method = 'POST';
      init.body = body;
      init.headers = h;
      var sent = apply(fetchNative, window, [IPC + encode(toText(cmd)), init]);
      // A call that answers bytes (a piece of a download) answers them as the body, not as JSON.
      return apply(then, sent, [function (r) {
        var type = apply(headerGet, apply(responseHeaders, r, []), ['content-type']);
        if (type === 'application/octet-stream') {
          return apply(then, apply(responseBuffer, r, []), [function (b) { return new Bytes(b); }, rethrow]);
        }
        return apply(then, apply(responseText, r, []), [unwrap, rethrow]);
      }, rethrow]);
    },
    // A call with JSON arguments whose answer comes over the raw road as the value's own JSON text,
    // read piece by piece: { read() } gives the next piece of bytes, or null at the end. An answer in an
    // envelope (an error, or a value not written as text) is parsed here: an error rejects, a value comes
    // as its JSON text in one piece.
    invokeStream: function (cmd, args) {
      var text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (e) {
        return reject(textOf(e));
      }
      var h = create(null);
      h['x-zemlor-nonce'] = NONCE;
      h['x-zemlor-args'] = 'json';
      var init = create(null);
      init.method = 'POST';
      init.body = text;
      init.headers = h;
      var sent = apply(fetchNative, window, [IPC + encode(toText(cmd)), init]);
      return apply(then, sent, [function (r) {
        var stream = create(null);
        if (apply(headerGet, apply(responseHeaders, r, []), ['x-zemlor-answer']) === 'text') {
          var reader = apply(getReader, apply(responseBody, r, []), []);
          stream.read = function () {
            return apply(then, apply(readChunk, reader, []), [function (c) { return c.done ? null : c.value; }, rethrow]);
          };
          return freeze(stream);
        }
        return apply(then, apply(responseText, r, []), [function (t) {
          var piece = apply(encodeText, new Encoder(), [stringify(unwrap(t))]);
          stream.read = function () {
            var out = piece;
            piece = null;
            return resolve(out);
          };
          return freeze(stream);
        }, rethrow]);
      }, rethrow]);
    },
    listen: function (name, handler) { return add(listeners, name, handler); },
    // A listener that reads the payload's JSON text itself: a terminal's output is megabytes of numbers,
    // which JSON.parse would first turn into arrays of boxed values.
    listenText: function (name, handler) { return add(textListeners, name, handler); },
    event: function (name, payloadText) {
      var parsed = handlersOf(listeners, name);
      var texts = handlersOf(textListeners, name);
      var i;
      if (parsed.length) {
        var payload = parse(payloadText);
        for (i = 0; i < parsed.length; i++) call(parsed[i], { event: name, payload: payload });
      }
      for (i = 0; i < texts.length; i++) call(texts[i], { event: name, payloadText: payloadText });
    }
  };
  defineProperty(window, '__zemlor', { value: freeze(bridge), writable: false, configurable: false });
})();
)JS";
  // The placeholders are filled in a copy, because kSource is shared by all calls. When changing
  // the script, keep the dispatch in event as it is ordered: handlersOf copies both sets before a
  // handler runs, so one that unsubscribes during the event does not disturb the loop, and call
  // catches what a handler throws, so the rest still run. A handler added twice under one name is
  // held once, and either of the two returned functions removes it.
  std::string s = kSource;
  // dump writes the value as a quoted and escaped JavaScript string, which is why the placeholders
  // stand without quotes in the source. The nonce ab"c becomes var NONCE = "ab\"c"; and cannot end
  // the literal early.
  auto put = [&](const std::string& key, const std::string& value) {
    // find takes the first occurrence, so a placeholder's name must stand once in the script and
    // nowhere before its use, not even in a script comment. A key that is absent gives npos, on
    // which replace throws std::out_of_range.
    auto pos = s.find(key);
    s.replace(pos, key.size(), json(value).dump());
  };
  // The nonce goes in first and the second search runs over the result, so the nonce must not
  // contain the text __IPC__.
  put("__NONCE__", nonce);
  put("__IPC__", ipc_base);
  return s;
}

}  // namespace ostrel::shell
