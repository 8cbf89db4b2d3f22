// Pages whose tables do not grant the print command still print as a browser
// tab does: through the engine, which asks the shell for the dialog.
;
(function() {
const enginePrint = window.print
window.print = function() {
    return window.__SHELL_INTERNALS__.invoke('plugin:webview|print')
        .catch(() => enginePrint.call(window))
}
})()
