// The page object `quib`, run in every document of a web view before its own scripts
// (LMRBrowserPage::pageAPIScript calls it with the hosts the manifest names). The core
// checks every call; this side only keeps the object away from documents that could not
// use it, batches the asynchronous calls, and joins answers that come in pieces.
(function (hosts) {
  'use strict';
  var post = window.__quibPost;
  try { delete window.__quibPost; } catch (e) {}
  if (typeof post !== 'function' || window.quib) return;
  var l = window.location, web = l.protocol === 'http:' || l.protocol === 'https:';
  // A host the manifest names bare is https only; plain http is written out.
  function named(host) {
    return hosts.indexOf(l.protocol + '//' + host) >= 0 || (l.protocol === 'https:' && hosts.indexOf(host) >= 0);
  }
  if (web ? !named(l.hostname.toLowerCase()) && !named(l.host.toLowerCase())
          : l.protocol !== 'file:' && l.href !== 'about:blank') return;
  // A sandboxed frame at an allowed address has an opaque origin: not the application's
  // (the core refuses its calls too). A file: page's origin reads "null" as well, but only
  // a sandboxed document is refused its cookies.
  if (web && window.origin === 'null') return;
  if (l.href !== 'about:blank') { try { void document.cookie; } catch (e) { return; } }
  var prompt = window.prompt.bind(window), stringify = JSON.stringify, parse = JSON.parse;
  var queue = [], scheduled = false, seq = 0, callbacks = Object.create(null);
  // Callback ids are this document's own, so frames of one web view never share one.
  var doc = (function () {
    try { var a = new Uint32Array(2); crypto.getRandomValues(a); return a[0].toString(36) + a[1].toString(36); }
    catch (e) { return Math.random().toString(36).slice(2); }
  })();
  function flush() { scheduled = false; if (!queue.length) return; var calls = queue; queue = []; post(stringify(calls)); }
  function prepare(args) {
    if (args === undefined || args === null) return null;
    if (!Array.isArray(args)) args = [args];
    return args.map(function (a) { return withCallbacks(a, 0); });
  }
  // A function anywhere in the arguments is a callback (dialogs take theirs inside a
  // list); plain lists and objects are copied to find them, as deep as a call may nest.
  function withCallbacks(a, depth) {
    if (typeof a === 'function') {
      var id = 'quib-' + doc + '-' + (++seq);
      callbacks[id] = a;
      return id;
    }
    if (a === null || typeof a !== 'object' || depth >= 32) return a;
    if (Array.isArray(a)) return a.map(function (e) { return withCallbacks(e, depth + 1); });
    var proto = Object.getPrototypeOf(a);
    if (proto !== Object.prototype && proto !== null) return a;
    var out = {};
    Object.keys(a).forEach(function (k) { out[k] = withCallbacks(a[k], depth + 1); });
    return out;
  }
  var quib = {
    exec: function (feature, action, args) {
      queue.push([String(feature), String(action), prepare(args)]);
      // Calls made in one task travel together, a bounded number at a time.
      if (queue.length >= 1000) { var calls = queue; queue = []; post(stringify(calls)); }
      else if (!scheduled) { scheduled = true; Promise.resolve().then(flush); }
    },
    execSync: function (feature, action, args) {
      var r = prompt('quib:execSync', stringify([String(feature), String(action), prepare(args)]));
      if (typeof r !== 'string') throw new Error('quib.execSync: the call was not answered');
      var tag = r.charAt(0), text = r.slice(1);
      if (tag === 'e') throw new Error(text);
      if (tag === 'n' || text === 'undefined') return undefined;
      try { return parse(text); } catch (e) { return text; }
    },
    callbacks: callbacks,
    callback: function (id, status, message, keep) {
      var f = callbacks[id];
      if (!keep) delete callbacks[id];
      if (typeof f === 'function') f(status, message, keep);
      else if (typeof quib.onanswer === 'function') quib.onanswer(id, status, message, keep);
    },
    // The core says each refusal itself (standard error, the log feature); a page may
    // listen here.
    refused: function (feature, action, why) {}
  };
  // A large answer comes in pieces (each its own script) before the answer naming them;
  // a kept callback's long string that grew is sent only as what was added.
  var pieces = [], grown = {};
  Object.defineProperty(quib, '__piece', { value: function (s) { pieces.push(s); } });
  function joined(a) {
    var id = a[0], message = a[2], g = grown[id] || {};
    a[4].forEach(function (p) {
      var key = p[0], mode = p[1], s = pieces.splice(0, p[2]).join('');
      if (mode === 2) { message = JSON.parse(s).message; return; }
      if (mode === 1) s = g[key] + s;
      g[key] = s;
      if (key === '') message = s; else message[key] = s;
    });
    if (a[3]) grown[id] = g;
    return message;
  }
  Object.defineProperty(quib, '__deliver', { value: function (answers) {
    for (var i = 0; i < answers.length; i++) {
      var a = answers[i];
      try {
        var message = a.length > 4 ? joined(a) : a[2];
        if (!a[3] || a.length <= 4) delete grown[a[0]];
        quib.callback(a[0], a[1], message, a[3]);
      }
      catch (e) { setTimeout(function () { throw e; }); }
    }
  } });
  window.quib = quib;
})
