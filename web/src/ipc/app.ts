// The framework's application queries.
import { invoke } from "./core";

export const getAppName = (): Promise<string> => invoke<string>("plugin:app|name");

export const getAppVersion = (): Promise<string> => invoke<string>("plugin:app|version");
