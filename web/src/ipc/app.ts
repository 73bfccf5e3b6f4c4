// The framework's facts about the application.
import { invoke } from "./core";

// The configured version of the program.
export const getAppVersion = () => invoke<string>("plugin:app|version");
