// The push feature's page-side object.
//
//   quib.push.addEventListener(type, fn)   "receive" (a message arrived) or "click" (the
//                                           user opened one); fn(message, type) gets
//                                           {title, content, payload, aps, type}
//   quib.push.getClientInfo()              {token} at once
//   quib.push.getClientInfoAsync(fn)       fn(status, info or error)
//   quib.push.clear()                      clears the badge
//   quib.push.createMessage(content, payload, options)
//                                           schedules a local message (options: delay,
//                                           sound, icon, cover, title, subtitle, path,
//                                           force_notification); no answer
//
// The core delivers each message by running
// quib.push.__Mkey__Push__.execCallback_Push(callbackId, type, message) in the page that
// listened.
(function () {
  'use strict';
  var listeners = {};
  var next = 0;
  quib.push = {
    addEventListener: function (type, fn) {
      var id = 'push-' + (++next);
      listeners[id] = fn;
      quib.exec('Push', 'addEventListener', [null, id, type]);
      return id;
    },
    getClientInfo: function () { return quib.execSync('Push', 'getClientInfo', []); },
    getClientInfoAsync: function (fn) { quib.exec('Push', 'getClientInfoAsync', [fn]); },
    clear: function () { quib.exec('Push', 'clear', []); },
    createMessage: function (content, payload, options) {
      quib.exec('Push', 'createMessage', [content, payload === undefined ? null : payload, options || {}]);
    },
    __Mkey__Push__: {
      execCallback_Push: function (id, type, message) {
        var fn = listeners[id];
        if (fn) fn(message, type);
      }
    }
  };
})();
