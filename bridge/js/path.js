window.__SHELL_INTERNALS__.plugins.path = { sep: '/', delimiter: ':' }
