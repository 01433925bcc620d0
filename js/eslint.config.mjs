// Lint rules of the front end: the recommended JavaScript rules everywhere,
// and over src/ the TypeScript rules that read the types (floating promises,
// `any` leaking into typed code, unbound methods). Formatting is prettier's
// (.prettierrc.json); `npm run lint` checks both.
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

import js from '@eslint/js';
import tseslint from 'typescript-eslint';

export default tseslint.config({ ignores: ['lib/**', 'node_modules/**'] }, js.configs.recommended, {
  files: ['src/**/*.ts'],
  extends: [tseslint.configs.recommendedTypeChecked],
  languageOptions: {
    parserOptions: { projectService: true, tsconfigRootDir: dirname(fileURLToPath(import.meta.url)) }
  }
});
