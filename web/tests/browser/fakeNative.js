// Injected before the page's own scripts: plays the native side of the message channel.
// window.__SCENARIO__ (set just before this script) scripts the answers:
//   replies:  { "command" | "get_setting:key": value }
//   failures: { "command": "error text" }
//   refuseListen: true → "plugin:event|listen" is refused as in the help and status windows
(() => {
  const scenario = window.__SCENARIO__ || {};
  const replies = scenario.replies || {};
  const failures = scenario.failures || {};
  let nextNativeId = 1;
  let status = '';
  window.__calls = [];
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });

  function answerFor(cmd, args) {
    if (cmd === 'plugin:event|listen' && scenario.refuseListen) {
      throw 'Command plugin:event|listen not allowed by ACL';
    }
    const key = cmd === 'get_setting' ? `get_setting:${args.key}` : cmd;
    if (key in failures) throw failures[key];
    if (key in replies) return replies[key];
    switch (cmd) {
      case 'plugin:event|listen':
      case 'plugin:menu|new':
        return nextNativeId++;
      case 'set_recording_status':
        status = args.status;
        return null;
      case 'get_recording_status':
        return status;
      default:
        return null;
    }
  }

  // Records what the page asks of the microphone, so tests can see which input it chose.
  window.__gumConstraints = [];
  if (navigator.mediaDevices && navigator.mediaDevices.getUserMedia) {
    const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getUserMedia = (constraints) => {
      window.__gumConstraints.push(constraints);
      return real(constraints);
    };
  }

  function receive(text, bytes) {
    const [idText, cmd, json] = text.split('\n');
    const id = Number(idText);
    const args = JSON.parse(json);
    // Byte arrays as plain arrays of numbers, as the native side reads them.
    for (const [key, value] of Object.entries(bytes)) args[key] = Array.from(value);
    window.__calls.push({ id, cmd, args });
    setTimeout(() => {
      try {
        window.__VELMORA__.answer(id, true, answerFor(cmd, args));
      } catch (e) {
        window.__VELMORA__.answer(id, false, String(e));
      }
    }, 0);
  }

  window.webkit = { messageHandlers: { velmora: { postMessage: (text) => receive(text, {}) } } };

  // Requests with byte arrays are posted as one body: a JSON layout line, the request text, then
  // the bytes of each listed key.
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    if (String(input) !== '/__bridge__/call' || !init || init.method !== 'POST') return realFetch(input, init);
    if (new Headers(init.headers).get('Content-Type') !== 'application/x-Velmora-call') {
      return Promise.resolve(new Response('Not a bridge call', { status: 415 }));
    }
    const body = init.body;
    const end = body.indexOf(0x0a);
    const [requestLength, ...arrays] = JSON.parse(new TextDecoder().decode(body.subarray(0, end)));
    let at = end + 1;
    const text = new TextDecoder().decode(body.subarray(at, at + requestLength));
    at += requestLength;
    const bytes = {};
    for (const [key, length] of arrays) {
      bytes[key] = body.subarray(at, at + length);
      at += length;
    }
    receive(text, bytes);
    return Promise.resolve(new Response(null, { status: 204 }));
  };
})();
