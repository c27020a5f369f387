// The demo page's second half: commands answered live through the page API
// (page-api/, served at /page-api/index.js and named by the page's import
// map). The TypeScript compiler checks this file against the API's
// declarations (tests/page-api/).
import {
  app,
  CommandError,
  ErrorCode,
  FrameworkEvent,
  invoke,
  listen,
  menu,
  window as appWindow,
} from 'vorpel-dovuva-page-api';

/** @param {string} id @param {string} text */
function show(id, text) {
  const element = document.getElementById(id);
  if (element) element.textContent = text;
}

/** @param {unknown} error */
function describe(error) {
  return error instanceof Error ? error.message : String(error);
}

async function identity() {
  const [name, version] = await Promise.all([app.name(), app.version()]);
  show('app', `${name} ${version}`);
}

// The window's size, asked again whenever the page's viewport changes.
async function size() {
  const { width, height } = await appWindow.innerSize();
  show('size', `${width} × ${height} physical pixels`);
}

// A "Demo" menu beside the standard ones, with an item whose choice comes
// back as the framework's menu event.
async function menuItem() {
  const [bar] = await menu.createDefault();
  const [hello] = await menu.new({
    kind: 'MenuItem',
    options: { id: 'demo-hello', text: 'Say Hello', accelerator: 'CmdOrCtrl+Shift+H' },
  });
  const [demo] = await menu.new({ kind: 'Submenu', options: { text: 'Demo', items: [hello] } });
  await menu.append({ rid: bar, items: [demo] });
  await menu.setAsAppMenu({ rid: bar });
  show('menu', 'Demo › Say Hello (Ctrl+Shift+H) added to the menu bar');
  let times = 0;
  await listen(FrameworkEvent.Menu, (event) => {
    times += 1;
    show('chosen', `${event.event} {id: "${event.payload.id}"} at ` +
         `${new Date().toLocaleTimeString()} (${times}×)`);
  });
}

// A command the access policy does not grant: the promise rejects with a
// NotAllowedError carrying the shell's own text.
async function refusal() {
  try {
    await invoke('plugin:window|close');
    show('refusal', 'not refused?');
  } catch (error) {
    if (error instanceof CommandError && error.code === ErrorCode.NotAllowed) {
      show('refusal', `${error.code}: ${error.message}`);
    } else {
      show('refusal', describe(error));
    }
  }
}

for (const [id, step] of /** @type {const} */ ([
  ['app', identity], ['size', size], ['menu', menuItem], ['refusal', refusal],
])) {
  step().catch((error) => show(id, describe(error)));
}
window.addEventListener('resize', () => {
  size().catch((error) => show('size', describe(error)));
});
