// The widget module's name and version, as the kernel's widgets declare them.
declare const require: (path: string) => { version: string };

export const MODULE_NAME = 'quivera';
export const MODULE_VERSION: string = require('../package.json').version;
