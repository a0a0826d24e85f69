// Records as the core sends them: JSON objects whose member names are the store's field
// names. Absent optional values arrive as null.

export interface Repo {
  id: number;
  local_path: string;
  github_repo: string;
  /** Why the repository's last poll failed (gh's words); null after a poll that succeeded. */
  poll_error?: string | null;
  /** While GitHub's rate limit holds: when the repository is polled again (Unix seconds). */
  polls_resume_at?: number | null;
}

/** Payload of "repo-poll-failed": a repository's first failed poll after a success (or start). */
export interface RepoPollFailed {
  repo_id: number;
  github_repo: string;
  message: string;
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
  /** The reviewer's access for this repository; "default" follows Settings. */
  reviewer_access: 'default' | ReviewerAccess;
  /** At "build-and-test": the commands the reviewer may run, each with any arguments. */
  test_commands: string[];
  /** What an automatic review of a new head reads once the pull request has a completed
   * review: the change since the commit last reviewed, or the whole pull request. */
  on_new_head: 'since-last-review' | 'everything';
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
  /** How far the system confined its reviewer. */
  confinement?: 'confined' | 'partly confined' | 'not confined' | null;
  /** An incremental review: the commit last reviewed, from which it read the change. */
  since_sha?: string | null;
  /** What the reviewer's runs reported; null before the first run ended and for reviews of
   * older builds. The model that ran (its full name), the review run's length and turns. */
  model_used?: string | null;
  duration_ms?: number | null;
  num_turns?: number | null;
  /** Tokens and cost of the review and its follow-ups together. */
  input_tokens?: number | null;
  output_tokens?: number | null;
  cost_usd?: number | null;
  /** Tool calls the reviewer was refused: their number, and what each asked for. */
  refused_tool_calls?: number | null;
  refused_calls?: string[];
  /** Why a failed review stopped, as the user reads it. */
  error?: string | null;
}

/** Payload of "review-retry": the API refused a request and the reviewer waits to try again. */
export interface RetryEvent {
  review_id: number;
  attempt: number;
  max_retries: number;
  retry_delay_ms: number;
  error_status: number | null;
  error: string;
}

/** Cost and tokens over a span of time, or of one repository. */
export interface SpendingFigures {
  cost_usd: number;
  input_tokens: number;
  output_tokens: number;
  reviews: number;
}

export interface Spending {
  today: SpendingFigures;
  last_7_days: SpendingFigures;
  last_30_days: SpendingFigures;
  /** The last 30 days, per repository, the costliest first. */
  repos: (SpendingFigures & {
    github_repo: string;
    /** What one completed review cost on average, of the whole pull request and of the
     * change since the last review; null when there was none. */
    whole_average_usd?: number | null;
    incremental_average_usd?: number | null;
  })[];
}

/** The spending limits and where today stands against the daily one. */
export interface SpendingLimit {
  /** Null: no limit. */
  daily_limit_usd: number | null;
  review_limit_usd: number | null;
  spent_today_usd: number;
  /** Today's spending has reached the daily limit: automatic reviews wait. */
  reached: boolean;
  /** Automatic reviews waiting for the limit. */
  waiting: number;
  /** "Daily limit reached — $5.00 of $5.00; reviews resume tomorrow or when you raise it". */
  message: string | null;
}

/** The open (not resolved) findings of a pull request's latest review, by severity. */
export interface TriageCounts {
  pr_id: number;
  high: number;
  medium: number;
  low: number;
}

export type MessageType = 'text' | 'thinking' | 'tool_use' | 'tool_result' | 'user';

export interface ReviewMessage {
  id: number;
  review_id: number;
  msg_type: MessageType;
  content: string;
  created_at: string;
}

/** Messages of a review, oldest first, and whether the review has older ones. */
export interface MessagePage {
  messages: ReviewMessage[];
  has_older: boolean;
}

/** Which tools the reviewer may use. */
export type ReviewerAccess = 'read-only' | 'build-and-test' | 'full';

/** How far the system confines the reviewer on this machine (Landlock). */
export interface ReviewerConfinement {
  level: 'confined' | 'partly confined' | 'not confined';
  abi: number;
  /** The rules this kernel cannot enforce: "file rules", "network rules", … */
  missing: string[];
  /** What Settings shows, as the core words it. */
  text: string;
}

/** Every setting the core knows, with its current value (its default when never set). */
export interface Settings {
  reviewer_access: ReviewerAccess;
  /** How many reviews may run at the same time, 1 to 8; the others wait "queued". */
  reviews_at_once: number;
  /** Whether a review that ends is told in a notification. */
  notifications?: boolean;
  /** Whether Ovelo starts, in the tray, when the user logs in to the desktop. */
  start_at_login: boolean;
  /**
   * Days the conversations of pull requests closed, merged or ignored are kept: 0 (for ever),
   * 30, 90, 180 or 365. Their reviews' status, figures and cost stay.
   */
  keep_reviews_days?: number;
  /** Dollars; null is no limit. Once today's reviews cost this much, automatic reviews wait. */
  daily_limit_usd?: number | null;
  /** Dollars; null is no limit. What one run of the reviewer (a review or a follow-up) may spend. */
  review_limit_usd?: number | null;
}

/** The store as Settings → Storage shows it. */
export interface StorageFigures {
  /** The file with its write-ahead log. */
  size_bytes: number;
  /** Free pages that "Free space now" gives back to the system. */
  free_bytes: number;
  reviews: number;
  messages: number;
  /** When the oldest review whose conversation is kept was made (UTC), or null. */
  oldest_review: string | null;
  schema_version: number;
  /** The store's file. */
  store_path?: string;
}

/** What "Free space now" removed, and the store after it. */
export interface FreeSpaceResult {
  reviews: number;
  messages: number;
  freed_bytes: number;
  storage: StorageFigures;
}

/** A review as a Markdown file. */
export interface ReviewExport {
  file_name: string;
  markdown: string;
}

/** Payload of "review-stream": one message of a running review or follow-up. */
export interface StreamEvent {
  review_id: number;
  /** The stored message's id; absent when storing it failed. */
  id?: number;
  msg_type: MessageType;
  content: string;
}

/** A finding the user posted to GitHub, and the review it went out in. */
export interface PostedFinding {
  finding_key: string;
  html_url: string;
}

/** What a post of a review's findings would go against. */
export interface PostContext {
  /** The commit the review was made for: the comments' lines are in it. */
  commit_id: string;
  /** The pull request's head has moved on since the review. */
  head_moved: boolean;
  /** Per changed file, the new side's lines a comment can be made on (inclusive ranges). */
  commentable: Record<string, Array<[number, number]>>;
  posted: PostedFinding[];
}

/** One finding as the user wants it posted; without a line it goes into the review's text. */
export interface PostComment {
  findingKey: string;
  path: string;
  line: number | null;
  body: string;
}

export interface PostResult {
  html_url: string;
  /** Comments made on their lines, and findings put into the review's text. */
  inline: number;
  in_body: number;
}

/** Payload of "review-ended": a review's own run completed or failed. */
export interface ReviewEnded {
  review_id: number;
  pr_id: number;
  pr_number: number;
  status: 'completed' | 'failed';
  high: number;
  medium: number;
  low: number;
  /** The notification's text, made by the core. */
  title: string;
  body: string;
  /** Whether the user wants a notification. */
  notify: boolean;
}

/** One hunk of a changed file: each line starts with its kind (" ", "+", "-", or "\\"). */
export interface DiffHunk {
  old_start: number;
  old_lines: number;
  new_start: number;
  new_lines: number;
  section: string;
  lines: string[];
}

export interface DiffFile {
  path: string;
  old_path: string;
  status: 'added' | 'modified' | 'renamed' | 'deleted';
  binary: boolean;
  additions: number;
  deletions: number;
  patch_bytes: number;
  /** The lines of the new side (0 when deleted or binary). */
  new_line_count: number;
  /** Null when too large to come with the others: read it with getReviewDiffFile. */
  hunks: DiffHunk[] | null;
}

/** The changes of the reviewed commit against its merge base with the base branch. */
export interface ReviewDiff {
  commit: string;
  merge_base: string;
  base_ref: string;
  files: DiffFile[];
}

export interface FileLines {
  first: number;
  lines: string[];
}
