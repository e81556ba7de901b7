// ESLint for the front-end (ui/) and the JavaScript under tests/ (e2e runner,
// fake peers). scripts/lint runs it from the repository root over both; inside
// ui/, `npx eslint .` lints the front-end alone. Paths are anchored to this
// file, so either way the same rules apply to the same files.
import js from "@eslint/js";
import boundaries from "eslint-plugin-boundaries";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig } from "eslint/config";
import globals from "globals";
import path from "node:path";
import tseslint from "typescript-eslint";

const ui = import.meta.dirname;
const testFiles = ["src/**/*.test.{ts,tsx}", "src/**/__tests__/**", "src/test/**"];
const tests = path.join(ui, "..", "tests");

// Layers of the front-end, lowest first. A file may import its own layer and
// the ones below it, never one above: shared pieces know no feature, a
// feature's api takes its configuration as arguments instead of reading a
// store, stores know no components, and only the app shell (App.tsx, main.tsx,
// app/) puts the features together. Test files and test helpers may import
// anything.
const layers = [
  { type: "shared", pattern: "src/shared" },
  { type: "api", pattern: "src/features/*/api", capture: ["feature"] },
  { type: "stores", pattern: "src/features/*/stores", capture: ["feature"] },
  { type: "components", pattern: "src/features/*/components", capture: ["feature"] },
  // a feature's other folders (hooks/, types/, ...) sit outside the order
  { type: "feature", pattern: "src/features/*", capture: ["feature"] },
  // everything else under src/: App.tsx, main.tsx and whatever puts features together
  { type: "app", pattern: "src" },
];
const order = ["shared", "api", "stores", "components", "app"];
const above = (type) => order.slice(order.indexOf(type) + 1);

// Features, lowest first. Beside the layers above, a feature's files may reach
// another feature's stores, components and pages only when that one stands lower
// here, so no two features import each other, not even through a third. Every
// feature may use another's api and model (galleryModel.ts): those import no
// feature of their own.
const features = ["settings", "delivery", "publishing", "card", "galleries"];
const named = (feature) => ({ feature });
const notBelow = (feature) => features.filter((other, i) => other !== feature && i >= features.indexOf(feature));

export default defineConfig(
  { ignores: ["**/node_modules/**", "**/dist/**", "**/coverage/**"] },

  {
    basePath: ui,
    files: ["**/*.{ts,tsx,js,mjs}"],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    languageOptions: { globals: globals.browser },
    rules: {
      // a leading underscore marks a parameter or value kept for its position
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    basePath: ui,
    files: ["src/**/*.{ts,tsx}"],
    // Test fixtures named use* (useOnlineFake) are Vitest set-up calls, not React hooks.
    ignores: testFiles,
    extends: [reactHooks.configs.flat["recommended-latest"]],
  },
  {
    basePath: ui,
    files: ["*.{ts,js}"],
    languageOptions: { globals: globals.node },
  },

  // Import boundaries between the layers above.
  {
    basePath: ui,
    files: ["src/**/*.{ts,tsx}"],
    ignores: testFiles,
    plugins: { boundaries },
    settings: {
      "boundaries/root-path": ui,
      "boundaries/elements": layers,
      "import/resolver": { node: { extensions: [".ts", ".tsx", ".js"] } },
    },
    rules: {
      "boundaries/dependencies": [
        "error",
        {
          default: "allow",
          policies: [
            ...order.slice(0, -1).map((type) => ({
              from: { element: { type } },
              disallow: { to: { element: { types: above(type) } } },
              message: `a ${type} file imports a layer above it: {{ to.element.types.[0] }}`,
            })),
            ...features.map((feature) => ({
              from: { element: { captured: { feature } } },
              disallow: [
                { to: { element: { types: ["stores", "components"], captured: notBelow(feature).map(named) } } },
                // pages/, hooks/ and the like; the files beside them (the model) are free
                {
                  to: {
                    element: { type: "feature", fileInternalPath: "*/**", captured: notBelow(feature).map(named) },
                  },
                },
              ],
              message: `${feature} imports {{ to.element.captured.feature }}, which does not stand below it (${features.join(" < ")})`,
            })),
          ],
        },
      ],
    },
  },

  // tests/: the e2e runner and the fake peers run on Node.
  {
    basePath: tests,
    files: ["**/*.{js,mjs}"],
    extends: [js.configs.recommended],
    languageOptions: { globals: globals.node },
  },
  {
    basePath: tests,
    files: ["**/*.d.mts"],
    extends: [tseslint.configs.recommended],
  },
);
