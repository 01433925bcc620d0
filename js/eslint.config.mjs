// Lint rules of the front end: the recommended JavaScript and TypeScript sets
// over src/; formatting is prettier's (.prettierrc.json).
import js from '@eslint/js';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['lib/**', 'node_modules/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.ts'],
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      // Widget messages and trait values arrive untyped from the kernel.
      '@typescript-eslint/no-explicit-any': 'off'
    }
  }
);
