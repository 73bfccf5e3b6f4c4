// The global store of the shared pages; the shell uses its user slice.
import { create } from "zustand";
import { apiClient } from "./apiClient";

export interface AccountUser {
  id: string;
  name?: string | null;
  email?: string | null;
  activeWorkspaceId?: string | null;
  profilePicture?: string | null;
  [field: string]: unknown;
}

export interface UserSlice {
  user: AccountUser | null;
  workspaceUserRole: string | null;
  workspaceId: string | null;
  activeWorkspaceName: string | null;
  activeWorkspaceOwnerEmail: string | null;
  workspaceSubscriptionPlanType: string | null;
}

export type NotificationType = "success" | "info" | "warn" | "error";

// An announcement of the shared pages (issue-report results, API errors).
export interface StoreNotification {
  type: NotificationType;
  title: string;
  message: string;
}

export const NOTIFICATION_LIFETIME_MS = 7000;

export interface EditorStore extends UserSlice {
  notification: StoreNotification | null;
  setUser(user: AccountUser | null): void;
  setWorkspaceUserRole(role: string | null): void;
  getUser(): Promise<boolean>;
  // Shows an announcement; it is cleared after NOTIFICATION_LIFETIME_MS.
  notify(type: NotificationType, title: string, message: string): void;
  clearNotification(): void;
  // The address of the billing portal of the active workspace.
  getBillingPortalUrl(): Promise<string>;
}

let notificationTimer: ReturnType<typeof setTimeout> | undefined;

const USER_FIELDS = [
  "user",
  "workspaceUserRole",
  "workspaceId",
  "activeWorkspaceName",
  "activeWorkspaceOwnerEmail",
  "workspaceSubscriptionPlanType",
] as const satisfies readonly (keyof UserSlice)[];

export const useEditorStore = create<EditorStore>()((set) => ({
  user: null,
  workspaceUserRole: null,
  workspaceId: null,
  activeWorkspaceName: null,
  activeWorkspaceOwnerEmail: null,
  workspaceSubscriptionPlanType: null,
  notification: null,
  setUser: (user) => set({ user }),
  setWorkspaceUserRole: (workspaceUserRole) => set({ workspaceUserRole }),
  async getUser() {
    try {
      const { data } = await apiClient.get("/users/getUser");
      if (data?.success !== true) return false;
      const content = (data.content ?? {}) as Record<string, unknown>;
      const slice = Object.fromEntries(USER_FIELDS.map((field) => [field, content[field] ?? null]));
      set(slice as Partial<UserSlice>);
      return true;
    } catch (error) {
      console.error("Failed to get user:", error);
      return false;
    }
  },
  notify(type, title, message) {
    clearTimeout(notificationTimer);
    set({ notification: { type, title, message } });
    notificationTimer = setTimeout(() => set({ notification: null }), NOTIFICATION_LIFETIME_MS);
  },
  clearNotification() {
    clearTimeout(notificationTimer);
    set({ notification: null });
  },
  async getBillingPortalUrl() {
    const { data } = await apiClient.get("/billing/portal");
    const url = data?.success === true ? data.content?.url : undefined;
    if (typeof url !== "string" || !/^https:\/\//.test(url)) throw new Error("no billing portal address");
    return url;
  },
}));
