// The page's global script interface. It runs in the page's own world, before
// the page's scripts, and reaches the shell only through the relay of the
// shell's isolated world, with text messages on the document.
(function () {
    'use strict';
    if (window.__LUMIDROP__) {
        return;
    }
    var doc = document;
    var pending = new Map();
    var handlers = new Map();
    var nextId = 1;

    doc.addEventListener('lumidrop:answer', function (event) {
        var text = event.detail;
        if (typeof text !== 'string') {
            return;
        }
        var first = text.indexOf(':');
        var id = Number(text.slice(0, first));
        var ok = text.charAt(first + 1) === '1';
        var call = pending.get(id);
        if (!call) {
            return;
        }
        pending.delete(id);
        var value;
        try {
            value = JSON.parse(text.slice(first + 3));
        } catch (error) {
            call.reject(String(error));
            return;
        }
        if (ok) {
            call.resolve(value);
        } else {
            call.reject(value);
        }
    });

    // A text answer comes as two events, its call number first, then the
    // text itself.
    var textCall = null;
    doc.addEventListener('lumidrop:text', function (event) {
        textCall = typeof event.detail === 'number' ? event.detail : null;
    });
    doc.addEventListener('lumidrop:text-value', function (event) {
        var id = textCall;
        textCall = null;
        var call = pending.get(id);
        if (!call || typeof event.detail !== 'string') {
            return;
        }
        pending.delete(id);
        call.resolve(event.detail);
    });

    doc.addEventListener('lumidrop:event', function (event) {
        if (typeof event.detail !== 'string') {
            return;
        }
        var message = JSON.parse(event.detail);
        var handler = handlers.get(message.handler);
        if (handler) {
            handler(message.event);
        }
    });

    function invoke(name, args) {
        return new Promise(function (resolve, reject) {
            var id = nextId++;
            pending.set(id, { resolve: resolve, reject: reject });
            var text = JSON.stringify({ id: id, name: String(name), args: args === undefined ? {} : args });
            doc.dispatchEvent(new CustomEvent('lumidrop:call', { detail: text }));
        });
    }

    function listen(eventName, handler) {
        var handlerId = nextId++;
        handlers.set(handlerId, handler);
        return invoke('shell:event|listen', { event: eventName, handler: handlerId }).then(
            function (eventId) {
                return function unlisten() {
                    handlers.delete(handlerId);
                    return invoke('shell:event|unlisten', { event: eventName, eventId: eventId });
                };
            },
            function (error) {
                handlers.delete(handlerId);
                throw error;
            });
    }

    // A primary press on the marked element itself moves the window; a press
    // on a button or any other child inside it stays with that child.
    doc.addEventListener('mousedown', function (event) {
        var target = event.target;
        if (event.button !== 0 || !(target instanceof Element) ||
            !target.hasAttribute('data-shell-drag-region')) {
            return;
        }
        event.preventDefault();
        if (event.detail === 2) {
            invoke('shell:window|internal_toggle_maximize').catch(function () {});
        } else {
            invoke('shell:window|start_dragging').catch(function () {});
        }
    });

    var api = Object.freeze({
        invoke: invoke,
        event: Object.freeze({ listen: listen })
    });
    Object.defineProperty(window, '__LUMIDROP__', {
        value: api,
        writable: false,
        configurable: false,
        enumerable: false
    });
})();
