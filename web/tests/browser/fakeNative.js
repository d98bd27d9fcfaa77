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

  window.webkit = {
    messageHandlers: {
      velmora: {
        postMessage(text) {
          const [idText, cmd, json] = text.split('\n');
          const id = Number(idText);
          const args = JSON.parse(json);
          window.__calls.push({ id, cmd, args });
          setTimeout(() => {
            try {
              window.__VELMORA__.answer(id, true, answerFor(cmd, args));
            } catch (e) {
              window.__VELMORA__.answer(id, false, String(e));
            }
          }, 0);
        },
      },
    },
  };
})();
