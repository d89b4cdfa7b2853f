// The shell's half of the bridge, in its own script world: only this world
// sees the message handler, so no script of the page can post to the shell
// except through the calls that the global interface sends.
(function () {
    'use strict';
    var doc = document;
    var handler = window.webkit.messageHandlers.lumidrop;
    doc.addEventListener('lumidrop:call', function (event) {
        if (typeof event.detail === 'string') {
            handler.postMessage(event.detail);
        }
    });
    window.__lumidropRelay = Object.freeze({
        answer: function (id, ok, value) {
            doc.dispatchEvent(new CustomEvent('lumidrop:answer', {
                detail: id + ':' + (ok ? '1' : '0') + ':' + value
            }));
        },
        // A success that is a text, handed over as it is: the page makes no
        // JSON pass over it, and no copy of it is joined to the number.
        text: function (id, value) {
            doc.dispatchEvent(new CustomEvent('lumidrop:text', { detail: id }));
            doc.dispatchEvent(new CustomEvent('lumidrop:text-value', { detail: value }));
        },
        event: function (text) {
            doc.dispatchEvent(new CustomEvent('lumidrop:event', { detail: text }));
        }
    });
})();
