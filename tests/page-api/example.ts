// A page of the site written against the page API's declarations: the
// compiler checks that every call, argument, result and error is used as
// declared.
import {
  app,
  BadArgumentsError,
  CommandError,
  ErrorCode,
  FrameworkEvent,
  image,
  invoke,
  listen,
  emit,
  emitTo,
  menu,
  NotAllowedError,
  path,
  window as appWindow,
  type Monitor,
  type Size,
} from 'vorpel-dovuva-page-api';

async function showIdentity(): Promise<string> {
  const [name, version] = await Promise.all([app.name(), app.version()]);
  const bundle: string | null = await app.bundleType();
  return `${name} ${version}${bundle === null ? '' : ` (${bundle})`}`;
}

async function showWindow(): Promise<void> {
  const size: Size = await appWindow.innerSize();
  const monitor: Monitor | null = await appWindow.currentMonitor();
  const theme: 'light' | 'dark' = await appWindow.theme();
  const title: string = await appWindow.title({ label: 'main' });
  document.title = `${title}: ${size.width}×${size.height} on ${monitor?.name ?? 'no monitor'}, ${theme}`;
}

async function paths(): Promise<string> {
  const data = await path.resolveDirectory({ directory: 'appData', path: 'notes' });
  const joined = await path.join({ paths: [data, 'today.txt'] });
  return (await path.isAbsolute({ path: joined })) ? await path.basename({ path: joined }) : '';
}

async function pixels(): Promise<number> {
  const rid = await image.new({ rgba: new Uint8Array(4 * 2 * 2), width: 2, height: 2 });
  const bytes: ArrayBuffer = await image.rgba({ rid });
  const { width, height } = await image.size({ rid });
  return bytes.byteLength / (width * height);
}

async function menuBar(): Promise<() => Promise<void>> {
  const [bar] = await menu.createDefault();
  const [item, id] = await menu.new({
    kind: 'MenuItem',
    options: { id: 'say-hello', text: 'Say Hello', accelerator: 'CmdOrCtrl+Shift+H' },
    handler: (chosen: string) => console.log('chosen', chosen),
  });
  const [help] = await menu.new({ kind: 'Submenu', options: { text: 'Demo', items: [item] } });
  await menu.append({ rid: bar, items: [help, { kind: 'Predefined', item: 'Separator' }] });
  await menu.setAsAppMenu({ rid: bar });
  return listen(FrameworkEvent.Menu, (event) => {
    const chosen: string = event.payload.id;
    if (chosen === id) console.log('hello');
  });
}

async function events(): Promise<void> {
  const stop = await listen<{ count: number }>('tick', (event) => console.log(event.payload.count));
  await listen('orrery://drag-drop', (event) => console.log(event.payload.paths.join(', ')));
  await listen('orrery://exit', (event) => console.log(event.payload.code));
  await emit('tick', { count: 1 });
  await emitTo('main', 'tick', { count: 2 });
  await stop();
}

async function refusals(): Promise<string[]> {
  const seen: string[] = [];
  try {
    await invoke('plugin:window|close');
  } catch (error) {
    if (error instanceof NotAllowedError) seen.push(error.message);
  }
  try {
    await path.join({ paths: [] });
    await invoke<string>('plugin:path|join', { paths: 'not an array' });
  } catch (error) {
    if (error instanceof CommandError && error.code === ErrorCode.BadArguments) {
      seen.push(`${error.command}: ${error.message}`);
    }
    if (error instanceof BadArgumentsError) {
      const code: 'BAD_ARGUMENTS' = error.code;
      seen.push(code);
    }
  }
  return seen;
}

void Promise.all([showIdentity(), showWindow(), paths(), pixels(), menuBar(), events(), refusals()]);
