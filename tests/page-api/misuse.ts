// What the declarations refuse: each line below must be a type error (the
// compiler fails when one of them is not).
import { app, emit, image, listen, menu, path, window as appWindow } from 'vorpel-dovuva-page-api';

async function misuse(): Promise<void> {
  // @ts-expect-error: the title is a string
  const title: number = await appWindow.title();
  // @ts-expect-error: paths is an array of strings
  await path.join({ paths: 'a/b' });
  // @ts-expect-error: a required argument is missing
  await path.basename({});
  // @ts-expect-error: no such directory
  await path.resolveDirectory({ directory: 'nowhere' });
  // @ts-expect-error: the pixels are an ArrayBuffer, not JSON
  const pixels: string = await image.rgba({ rid: 1 });
  // @ts-expect-error: no such menu kind
  await menu.new({ kind: 'Button' });
  // @ts-expect-error: the application module has no such command
  await app.quit();
  // @ts-expect-error: a menu event's payload has an id, no paths
  await listen('orrery://menu', (event) => event.payload.paths);
  // @ts-expect-error: a payload is JSON, not a function
  await emit('tick', () => 1);
  // @ts-expect-error: a window label is a string
  await appWindow.innerSize({ label: 5 });
  void title, pixels;
}

void misuse;
