/** Online-service address used while the settings hold none (build setting VITE_DEFAULT_ENDPOINT). */
export const DEFAULT_ENDPOINT: string = import.meta.env.VITE_DEFAULT_ENDPOINT || "https://api.ketterby.com";
