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

export interface EditorStore extends UserSlice {
  setUser(user: AccountUser | null): void;
  setWorkspaceUserRole(role: string | null): void;
  getUser(): Promise<boolean>;
}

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
}));
