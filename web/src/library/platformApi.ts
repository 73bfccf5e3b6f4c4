// Calls of the shared dialogs to the platform API. Answers have the form
// {success, content?, message?}; an answer without success fails with its message.
import { isAxiosError } from "axios";
import { apiClient } from "./apiClient";

export class ApiError extends Error {}

function failure(error: unknown): ApiError {
  if (error instanceof ApiError) return error;
  if (isAxiosError(error)) {
    const message = (error.response?.data as { message?: unknown } | undefined)?.message;
    return new ApiError(typeof message === "string" && message ? message : error.message);
  }
  return new ApiError(error instanceof Error ? error.message : String(error));
}

function contentOf<T>(data: unknown): T {
  const answer = data as { success?: unknown; content?: unknown; message?: unknown } | null;
  if (answer?.success !== true) {
    throw new ApiError(typeof answer?.message === "string" && answer.message ? answer.message : "The request failed.");
  }
  return answer.content as T;
}

export async function apiGet<T>(path: string): Promise<T> {
  try {
    return contentOf<T>((await apiClient.get(path)).data);
  } catch (error) {
    throw failure(error);
  }
}

export async function apiPost<T>(path: string, body?: unknown): Promise<T> {
  try {
    return contentOf<T>((await apiClient.post(path, body)).data);
  } catch (error) {
    throw failure(error);
  }
}

// Path segments built from ids are encoded, so an id never changes the path.
export const segment = (id: string) => encodeURIComponent(id);
