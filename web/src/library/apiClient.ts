// The platform API client. It carries the mirrored access token, and only to the API.
import axios from "axios";
import { PLATFORM_API_BASE } from "../settings";
import { readStoredOidcUser } from "./oidcUser";

// Every API request is given up after this long, as the program's own API requests are.
export const API_TIMEOUT_MS = 30_000;

export const apiClient = axios.create({ baseURL: PLATFORM_API_BASE, timeout: API_TIMEOUT_MS });

const apiOrigin = new URL(PLATFORM_API_BASE).origin;

apiClient.interceptors.request.use((config) => {
  const token = readStoredOidcUser()?.access_token;
  if (!token) return config;
  let origin: string;
  try {
    origin = new URL(apiClient.getUri(config)).origin;
  } catch {
    return config;
  }
  if (origin === apiOrigin) config.headers.set("Authorization", `Bearer ${token}`);
  return config;
});
