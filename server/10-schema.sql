-- Tables of the Quorvel 5 Server stand-in, database "Quorvel 5".
-- Nothing here is reachable by the login role directly: every read and write
-- goes through the functions in 20-procedures.sql.

-- The service's own settings: at most one row (RowID 1).
CREATE TABLE "OrvaletSettings" (
    "RowID" integer PRIMARY KEY CHECK ("RowID" = 1),
    "Active" boolean NOT NULL,
    "ProcessEmails" boolean NOT NULL,
    "ProcessSMS" boolean NOT NULL,
    "ProcessPushover" boolean NOT NULL,
    "ProcessCheckTime" integer NOT NULL,
    "TempDirectory" text,
    "DetailedLog" boolean NOT NULL,
    "LimitLogs" boolean NOT NULL,
    "MaximumLogCount" integer NOT NULL,
    "LogSMSRequests" boolean NOT NULL,
    "AutoRefreshLog" boolean NOT NULL,
    "AutoRefreshMessageQueue" boolean NOT NULL,
    "EmailSubjectFormat" integer NOT NULL,
    "EmailSubject" text,
    "EmailSubjectField" integer NOT NULL,
    "EmailPhoneMessageTemplate" text,
    "EmailTextMessageTemplate" text,
    "SMSPhoneMessageTemplate" text,
    "SMSTextMessageTemplate" text,
    "PushoverPhoneMessageTemplate" text,
    "PushoverTextMessageTemplate" text,
    "DoServiceCheck" boolean NOT NULL,
    "SenderName" text,
    "SenderAddress" text
);

-- The companion application's email account: at most one row.
CREATE TABLE "SystemEmailSettings" (
    "RowID" integer PRIMARY KEY CHECK ("RowID" = 1),
    "Active" boolean,
    "MailServer" text,
    "MailPort" integer,
    "AccountUsername" text,
    "AccountPassword" text,
    "UsernameNotRequired" boolean,
    "SecureConnection" boolean,
    "ESMTP" boolean,
    "Authentication" integer,
    "AuthenticationMethod" integer,
    "SenderEmail" text,
    "SenderName" text,
    "EHLO" boolean,
    "SASL" boolean,
    "SASLOnly" boolean,
    "UseTLS" integer,
    "TLS" boolean,
    "TLS11" boolean,
    "TLS12" boolean,
    "SSL2" boolean,
    "SSL3" boolean
);

-- The companion application's SMS gateway account: at most one row. The
-- callback port is kept as text, as the companion application stores it.
CREATE TABLE "SystemSMSSettings" (
    "RowID" integer PRIMARY KEY CHECK ("RowID" = 1),
    "ProviderID" integer,
    "Provider" text,
    "Enabled" boolean,
    "Username" text,
    "Password" text,
    "HTTPAPIID" text,
    "ClientID" text,
    "SenderID" text,
    "Key" text,
    "Secret" text,
    "CallbackURL" text,
    "CallbackPort" text,
    "GatewayURL" text
);

-- The companion application's Pushover keys: at most one row.
CREATE TABLE "SystemPushoverSettings" (
    "RowID" integer PRIMARY KEY CHECK ("RowID" = 1),
    "Active" boolean,
    "ApplicationKey" text,
    "UserKey" text
);

-- Captions of the companion application's phone-message form.
CREATE TABLE "Labels" (
    "LabelID" integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    "LabelName" text NOT NULL UNIQUE,
    "Caption" text
);

-- Messages taken in the companion application. "Kind" is 'P' for a phone
-- message and 'T' for a text message.
CREATE TABLE "Messages" (
    "MessageID" integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    "Kind" char(1) NOT NULL CHECK ("Kind" IN ('P', 'T')),
    "Recipients" text,
    "MessageDateTime" timestamp(0) without time zone,
    "Caller" text,
    "Company" text,
    "Phone" text,
    "Subject" text,
    "Urgent" boolean NOT NULL DEFAULT false,
    "Private" boolean NOT NULL DEFAULT false,
    "MessageDetails" integer NOT NULL DEFAULT 0,
    "MessageAction" integer NOT NULL DEFAULT 0,
    "PlainText" text,
    "WillBeInAt" text,
    "SenderName" text
);

-- The forwarding queue: one entry per message and channel ("Method": 0 email,
-- 1 SMS, 4 Pushover). Delivered entries are first marked, then cleared.
CREATE TABLE "AutoForwardQueue" (
    "AutoForwardID" integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    "MessageID" integer NOT NULL REFERENCES "Messages" ("MessageID") ON DELETE CASCADE,
    "Method" integer NOT NULL CHECK ("Method" IN (0, 1, 4)),
    "Addresses" text,
    "QueueDate" timestamp(0) without time zone NOT NULL DEFAULT localtimestamp(0),
    "MarkedForDeletion" boolean NOT NULL DEFAULT false
);
CREATE INDEX "AutoForwardQueueByMethod" ON "AutoForwardQueue" ("Method", "MarkedForDeletion", "AutoForwardID");

REVOKE ALL ON ALL TABLES IN SCHEMA public FROM PUBLIC;
