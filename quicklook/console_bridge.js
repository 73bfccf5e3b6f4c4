// Sends the page's console output and uncaught errors to the previewer's trace as
// { type: 'log', level, message } messages of the "quicklook" handler. Runs at document
// start in the top frame, after the file description.
(function () {
  var LIMIT = 2000;

  // `text` is a function: turning values into text can throw (a throwing toString, a
  // Symbol), and that must neither reach the page nor stop the console call.
  function post(level, text) {
    try {
      window.webkit.messageHandlers.quicklook.postMessage({
        type: 'log',
        level: level,
        message: String(text()).slice(0, LIMIT),
      });
    } catch (e) {
      // No handler (the page runs outside the previewer), or no text to be had.
    }
  }

  // A value with a stack is shown by its stack. WebKit's stacks hold only the frames, so
  // an error's own text goes first when the stack does not begin with it.
  function stackOr(value) {
    if (!(value && value.stack)) return value;
    var stack = String(value.stack);
    if (!(value instanceof Error)) return stack;
    var head = String(value);
    return stack.indexOf(head) === 0 ? stack : head + '\n' + stack;
  }

  ['error', 'warn', 'log'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      var args = arguments;
      post(level, function () {
        return Array.prototype.map.call(args, stackOr).join(' ');
      });
      return original.apply(console, arguments);
    };
  });

  window.addEventListener('error', function (event) {
    post('error', function () {
      return event.error && event.error.stack ? stackOr(event.error) : event.message;
    });
  });

  window.addEventListener('unhandledrejection', function (event) {
    post('error', function () {
      return 'unhandled rejection: ' + stackOr(event.reason);
    });
  });
})();
