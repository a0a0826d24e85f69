// Records as the core sends them: JSON objects whose member names are the store's field
// names. Absent optional values arrive as null.

export interface Repo {
  id: number;
  local_path: string;
  github_repo: string;
}

export type ReviewStatus = 'queued' | 'in_progress' | 'completed' | 'failed' | 'cancelled';

export interface PullRequest {
  id: number;
  repo_id: number;
  pr_number: number;
  pr_title: string;
  pr_url: string;
  author_handle: string | null;
  session_id: string | null;
  head_sha: string | null;
  ignored: boolean;
  closed: boolean;
  github_repo: string | null;
  /** Status of the pull request's latest review; null when it has none (or the query does
   * not compute it). */
  latest_review_status: ReviewStatus | null;
  latest_review_id: number | null;
  /** Why the poller left the current head to the user; null when it reviewed it. */
  skipped?: SkipReason | null;
}

/** "manual": the repository is reviewed on request; "title": the title asks for no review. */
export type SkipReason = 'manual' | 'draft' | 'bot' | 'title';

/** A repository's review policy: what the poller reviews on its own, and how. */
export interface RepoPolicy {
  review_automatically: boolean;
  skip_drafts: boolean;
  skip_bots: boolean;
  skip_titles: string[];
  ignore_paths: string[];
  instructions: string;
  longest_review_minutes: number;
}

export interface Review {
  id: number;
  pr_id: number;
  model: string | null;
  status: ReviewStatus;
  created_at: string;
  completed_at: string | null;
  /** Where the reviewer ran: an isolated checkout of the pull request, or the user's clone. */
  checkout?: 'worktree' | 'clone' | null;
  /** The pull request's head the review was made for. */
  head_sha?: string | null;
}

export type MessageType = 'text' | 'thinking' | 'tool_use' | 'tool_result' | 'user';

export interface ReviewMessage {
  id: number;
  review_id: number;
  msg_type: MessageType;
  content: string;
  created_at: string;
}

/** Which tools the reviewer may use. */
export type ReviewerAccess = 'read-only' | 'full';

/** Every setting the core knows, with its current value (its default when never set). */
export interface Settings {
  reviewer_access: ReviewerAccess;
  /** How many reviews may run at the same time, 1 to 8; the others wait "queued". */
  reviews_at_once: number;
}

/** Payload of "review-stream": one message of a running review or follow-up. */
export interface StreamEvent {
  review_id: number;
  msg_type: MessageType;
  content: string;
}
