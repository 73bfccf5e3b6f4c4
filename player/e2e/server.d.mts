export interface ServedRequest {
  path: string;
  range: string | null;
  status: number;
}
export interface TestServer {
  origin: string;
  requests: ServedRequest[];
  close(): Promise<void>;
}
export function startServer(options: { bundleDir: string; filesDir: string }): Promise<TestServer>;
